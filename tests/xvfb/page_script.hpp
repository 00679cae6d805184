// What the window tests share to drive a page: pumping the main loop until a
// condition holds, finding a window by label, and running a script in a web
// view and collecting its result. Window tests only (GTK and WebKit).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantro_xtest {

// The bound on what a window test waits for (a page loading, a window
// mapping, a script's answer): at most a second or two on a quiet machine,
// so only a shell that never does it fails.
inline constexpr std::chrono::seconds event_wait{60};

// Pumps the main loop until `done` or event_wait passed; answers `done`.
inline bool pump_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + event_wait;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(500);
    }
    return true;
}

// The application's window with this label, or null.
inline GtkWindow* window_named(std::string_view label) {
    for (GList* w = gtk_application_get_windows(GTK_APPLICATION(g_application_get_default())); w; w = w->next) {
        if (std::string_view(gtk_widget_get_name(GTK_WIDGET(w->data))) == label) return GTK_WINDOW(w->data);
    }
    return nullptr;
}

// The web view of the window with this label, or null.
inline WebKitWebView* view_of(std::string_view label) {
    GtkWindow* window = window_named(label);
    return window != nullptr ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

struct PageResult {
    bool done = false;
    std::string text;
};

// Starts an async function body in the view's page; its result arrives as
// JSON text, or "error: <text>" when it throws.
inline std::shared_ptr<PageResult> start_in_page(WebKitWebView* view, const std::string& body) {
    auto result = std::make_shared<PageResult>();
    std::string wrapped = "try { return JSON.stringify(await (async () => {" + body +
                          "})()); } catch (e) { return 'error: ' + (e && e.message !== undefined ? e.message : e); }";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            std::unique_ptr<std::shared_ptr<PageResult>> holder(static_cast<std::shared_ptr<PageResult>*>(data));
            auto* out = holder->get();
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
            if (value == nullptr) {
                out->text = std::string("script failed: ") + error->message;
                g_error_free(error);
            } else {
                gchar* text = jsc_value_to_string(value);
                out->text = text != nullptr ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        new std::shared_ptr<PageResult>(result));
    return result;
}

// The script's result once it has come, or "timed out".
inline std::string wait_for(const std::shared_ptr<PageResult>& result) {
    if (!pump_until([&] { return result->done; })) return "timed out";
    return result->text;
}

}  // namespace vantro_xtest
