#include "app/platform/page_call_transport.hpp"

#include "app/platform/bridge_script.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"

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

// Where the messages of one channel of a call go: scripts run in the calling
// page, in the order sent (shell/page_bridge.hpp).
shell::CallChannel::Deliver channel_delivery(WebKitWebView* view, const std::string& doc, std::uint64_t call,
                                             std::uint64_t channel) {
    return [target = std::make_shared<WeakView>(view), doc, call, channel](std::uint64_t index, std::string json_text) {
        post_to_main_loop([target, script = shell::channel_message_script(doc, call, channel, index, json_text)] {
            WebKitWebView* page = target->get();
            if (page == nullptr) return;
            webkit_web_view_evaluate_javascript(page, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
            g_object_unref(page);
        });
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

}  // namespace

PageCallTransport::PageCallTransport(WindowOf window_of, shell::PageDoor& door)
    : window_of_(std::move(window_of)), door_(door) {}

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
    JSCContext* context = jsc_value_get_context(value);
    shell::CallSource source{
        .window = window != nullptr ? std::optional<std::string>(window->label) : std::nullopt,
        .document = document != nullptr ? document : "",
        .deliver = {},
        .responder = [reply, context](std::shared_ptr<const shell::CallChannels> channels, std::string name) {
            return std::make_shared<ReplyResponder>(reply, context, std::move(channels), std::move(name));
        },
    };
    if (window != nullptr) {
        source.deliver = [view = window->view](const std::string& doc, std::uint64_t call, std::uint64_t channel) {
            return channel_delivery(view, doc, call, channel);
        };
    }
    gchar* text = jsc_value_to_string(value);
    door_.receive(text != nullptr ? text : "", source);
    g_free(text);
}

}  // namespace app_lib::platform
