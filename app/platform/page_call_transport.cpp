#include "app/platform/page_call_transport.hpp"

#include "app/platform/bridge_script.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/shell/dispatch.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <atomic>
#include <memory>

namespace app_lib::platform {
namespace {

constexpr const char* message_handler = "vantro";

// A web view held weakly: a channel message or an answer that comes after
// its window closed finds nothing and is dropped. Any thread.
class WeakView {
public:
    explicit WeakView(WebKitWebView* view) { g_weak_ref_init(&ref_, view); }
    ~WeakView() { g_weak_ref_clear(&ref_); }
    WeakView(const WeakView&) = delete;
    WeakView& operator=(const WeakView&) = delete;
    // A new reference, or null once the view is gone.
    WebKitWebView* get() { return static_cast<WebKitWebView*>(g_weak_ref_get(&ref_)); }

private:
    GWeakRef ref_;
};

// Where a call's channel messages go: scripts run in the calling page, in
// the order sent (shell/page_bridge.hpp).
shell::CallChannels::DeliverFor channel_delivery(WebKitWebView* view, std::string doc, std::uint64_t call) {
    auto target = std::make_shared<WeakView>(view);
    return [target, doc = std::move(doc), call](std::uint64_t channel) -> shell::CallChannel::Deliver {
        return [target, doc, call, channel](std::uint64_t index, std::string json_text) {
            post_to_main_loop([target, script = shell::channel_message_script(doc, call, channel, index, json_text)] {
                WebKitWebView* page = target->get();
                if (page == nullptr) return;
                webkit_web_view_evaluate_javascript(page, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
                g_object_unref(page);
            });
        };
    };
}

// Answers one page call from the main loop, whichever thread answers:
// the reply text of shell/page_bridge.hpp, the counts
// read when the answer is given. The first answer counts; one dropped
// unanswered rejects the call, so that no page promise waits forever.
//
// A job posted from the main thread runs at once while one posted from a
// worker waits its turn, so the reply is held by every answer job as well
// as by the responder, and released after the last of them.
class ReplyResponder final : public Responder {
public:
    ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context,
                   std::shared_ptr<const shell::CallChannels> channels, std::string command)
        : page_(std::make_shared<PageReply>(reply, context)),
          channels_(std::move(channels)),
          command_(std::move(command)) {}
    ~ReplyResponder() override {
        if (!answered_.exchange(true)) {
            vantro_core::log::error(log_target, "the command {} ended without an answer", command_);
            send(shell::AnswerKind::Error, fmt::format("Command {} ended without an answer", command_));
        }
    }
    ReplyResponder(const ReplyResponder&) = delete;
    ReplyResponder& operator=(const ReplyResponder&) = delete;

    void json(std::string text) override {
        if (!answered_.exchange(true)) send(shell::AnswerKind::Json, text);
    }
    void raw(std::vector<std::uint8_t> bytes) override {
        if (answered_.exchange(true)) return;
        gchar* text = g_base64_encode(bytes.data(), bytes.size());
        std::string base64 = text;
        g_free(text);
        send(shell::AnswerKind::Raw, base64);
    }
    void error(std::string text) override {
        if (answered_.exchange(true)) return;
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
            gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
            text = valid;
            g_free(valid);
        }
        send(shell::AnswerKind::Error, text);
    }

private:
    std::string counts() const { return channels_ != nullptr ? channels_->counts_text() : std::string(); }

    // The reply text is made on the answering thread; the main loop only
    // hands it over.
    void send(shell::AnswerKind kind, std::string_view payload) {
        post_to_main_loop([page = page_, text = shell::answer_text(kind, counts(), payload)] {
            GBytes* bytes = g_bytes_new_static(text.data(), text.size());
            JSCValue* answer = jsc_value_new_string_from_bytes(page->context, bytes);
            g_bytes_unref(bytes);
            webkit_script_message_reply_return_value(page->reply, answer);
            g_object_unref(answer);
        });
    }

    // The page's reply and its script context; let go on the main loop.
    struct PageReply {
        PageReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), context(c) {
            webkit_script_message_reply_ref(reply);
            g_object_ref(context);
        }
        ~PageReply() {
            post_to_main_loop([r = reply, c = context] {
                webkit_script_message_reply_unref(r);
                g_object_unref(c);
            });
        }
        PageReply(const PageReply&) = delete;
        PageReply& operator=(const PageReply&) = delete;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    std::shared_ptr<PageReply> page_;
    std::shared_ptr<const shell::CallChannels> channels_;
    std::string command_;
    std::atomic<bool> answered_ = false;
};

// A JSON value as compact text; text that is not valid UTF-8 (a file name)
// is written with replacement characters rather than failing the answer.
std::string compact_json(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An answer that may come later, from the main loop.
ServiceAnswer answer_for(std::shared_ptr<ReplyResponder> responder) {
    return [responder = std::move(responder)](std::expected<nlohmann::json, std::string> answer) {
        if (answer) {
            responder->json(compact_json(*answer));
        } else {
            responder->error(answer.error());
        }
    };
}

}  // namespace

PageCallTransport::PageCallTransport(WindowOf window_of, ServiceCalls services)
    : window_of_(std::move(window_of)), services_(std::move(services)) {}

void PageCallTransport::attach(WebKitUserContentManager* content) {
    std::string page_documents = std::string(shell::page_origin) + "/*";
    const gchar* allow[] = {page_documents.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vantro",
                     G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                         static_cast<PageCallTransport*>(self)->on_page_call(manager, value, reply);
                         return TRUE;
                     }),
                     this);
}

void PageCallTransport::on_page_call(WebKitUserContentManager* manager, JSCValue* value,
                                     WebKitScriptMessageReply* reply) {
    const WebWindow* window = window_of_(manager);
    const gchar* document = window != nullptr ? webkit_web_view_get_uri(window->view) : nullptr;
    std::string document_uri = document != nullptr ? document : "";
    JSCContext* context = jsc_value_get_context(value);
    gchar* text = jsc_value_to_string(value);
    auto call = shell::parse_page_call(text != nullptr ? text : "");
    g_free(text);
    if (!call) {
        ReplyResponder(reply, context, nullptr, "").error(call.error());
        return;
    }
    auto channels = call->channels.empty() || window == nullptr
                        ? std::make_shared<const shell::CallChannels>()
                        : std::make_shared<const shell::CallChannels>(
                              call->channels, channel_delivery(window->view, call->doc, call->call));
    auto responder = std::make_shared<ReplyResponder>(reply, context, channels, call->cmd);
    const std::string& command = call->cmd;

    if (command.starts_with("plugin:")) {
        services_(PageServiceCall{.key = command,
                                  .args = call->args,
                                  .window = window,
                                  .document = document_uri,
                                  .channels = *channels},
                  answer_for(responder));
        return;
    }

    if (!shell::command_call_allowed(window != nullptr, document_uri)) {
        vantro_core::log::warn(log_target, "refused the command {} from {}", vantro_core::text::log_safe(command),
                               vantro_core::text::log_safe(document_uri));
        responder->error(fmt::format("Command {} not allowed", command));
        return;
    }
    Invocation invocation{
        .name = command,
        .args = std::move(call->args),
        .window = window != nullptr ? window->label : std::string(),
        .responder = responder,
        .channel = [channels](std::uint64_t id) { return channels->find(id); },
    };
    if (!dispatch_command(std::move(invocation))) responder->error(fmt::format("Command {} not found", command));
}

}  // namespace app_lib::platform
