/*
 * Answers WebKit's requests for two custom URI schemes, one from assets built into the program and
 * one from local files. register_on ties both schemes to this object, which must outlive the
 * context's use of them. Page requests are answered at once on the calling thread; file requests
 * are checked there, read on a worker and answered back on the main loop. Both paths end in one of
 * the finish overloads, which wrap the body in a GBytes and send it with the shared headers.
 */
#include "app/platform/uri_schemes.hpp"

#include "app/config/app_config.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"

#include <string>
#include <vector>

namespace app_lib::platform {
namespace {

// Takes `data`.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, GBytes* data,
            bool with_policy) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(shell::page_origin).c_str());
    if (with_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    std::string(config::content_security_policy).c_str());
    }
    // The response takes over the headers, so they are not freed here, unlike the response, the
    // stream and the data below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            bool with_policy) {
    // The body moves to the heap because WebKit may read the stream after this function has
    // returned. GBytes deletes the string when its last reference goes.
    auto* bytes = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    finish(request, status, content_type, data, with_policy);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type,
            std::vector<std::uint8_t> body) {
    auto* bytes = new std::vector<std::uint8_t>(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, bytes);
    finish(request, status, content_type, data, false);
}

}  // namespace

UriSchemes::UriSchemes(std::span<const EmbeddedAsset> assets, std::function<bool(WebKitWebView*)> is_shell_view)
    : assets_(assets), is_shell_view_(std::move(is_shell_view)) {}

void UriSchemes::register_on(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Both schemes are set up before they get their handlers: secure, so they do not count as
    // mixed content, and CORS-enabled, so that cross-origin requests may use them.
    for (auto scheme : {config::page_scheme, config::file_scheme}) {
        std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    webkit_web_context_register_uri_scheme(
        context, std::string(config::page_scheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<UriSchemes*>(self)->serve_page(request); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, std::string(config::file_scheme).c_str(),
        +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<UriSchemes*>(self)->serve_file(request); },
        this, nullptr);
}

void UriSchemes::serve_page(WebKitURISchemeRequest* request) {
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string path = webkit_uri_scheme_request_get_path(request);
    // The bare origin means the index, so "/" also gets the index's type and policy further down.
    if (path.empty() || path == "/") path = "/index.html";
    // A URI outside the page's origin gets the same 404 as an unknown path.
    const EmbeddedAsset* asset = shell::is_page_origin(uri) ? find_asset(assets_.table(), path) : nullptr;
    if (asset == nullptr) {
        finish(request, 404, "text/plain", "not found", false);
        return;
    }
    auto content = assets_.content(*asset);
    if (!content) {
        vantro_core::log::error(log_target, "{}", content.error());
        finish(request, 500, "text/plain", "damaged", false);
        return;
    }
    // The answer shares the kept bytes instead of copying them.
    auto* kept = new std::shared_ptr<const std::string>(std::move(*content));
    // The heap-held shared_ptr keeps the content alive until WebKit has finished with the bytes.
    GBytes* data = g_bytes_new_with_free_func((*kept)->data(), (*kept)->size(),
                                              [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                              kept);
    // Only the index carries the policy: "/" became "/index.html" and has it, while a script or
    // image does not.
    finish(request, 200, mime_type(path), data, path == "/index.html");
}

// Local files: checked and read off the main loop.
void UriSchemes::serve_file(WebKitURISchemeRequest* request) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const gchar* document = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // Both the view and the document it shows must pass, before the path is even decoded. A
    // request without a view counts as having an empty document.
    if (!shell::command_call_allowed(is_shell_view_(view), document != nullptr ? document : "")) {
        finish(request, 403, "text/plain", "forbidden", false);
        return;
    }
    // A path such as "/a%20b.jpg" becomes "/a b.jpg". A broken escape gives null, which turns into
    // an empty path.
    gchar* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    std::filesystem::path path = unescaped != nullptr ? unescaped : "";
    g_free(unescaped);
    // Keeps the request alive past this handler. One release matches it: after the answer on the
    // main loop, or below when nothing was queued.
    g_object_ref(request);
    // In the runtime's blocking pool: a page that shows many photos at once
    // reuses its idle threads, within its cap, instead of a new thread per image.
    // The file is opened once and checked as opened (shell/page_files.hpp),
    // so a link swapped in after the check cannot lead outside the scope.
    bool queued = runtime::app_runtime().spawn_blocking([this, request, path] {
        auto answer = shell::file_scheme_answer(file_scope_, path);
        // The worker only reads the file; the request is finished on the main loop, where WebKit's
        // objects belong.
        post_to_main_loop([request, answer = std::move(answer), path]() mutable {
            finish(request, answer.status, answer.status == 200 ? mime_type(path.string()) : "text/plain",
                   std::move(answer.body));
            g_object_unref(request);
        });
    });
    // The pool refused the task, so the request is answered here rather than left open.
    if (!queued) {
        finish(request, 503, "text/plain", "the program is ending", false);
        g_object_unref(request);
    }
}

}  // namespace app_lib::platform
