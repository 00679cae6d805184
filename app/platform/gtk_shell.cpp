#include "app/platform/gtk_shell.hpp"

#include "app/config/access_list.hpp"
#include "app/config/app_config.hpp"
#include "app/event_bridge/app_event_sink.hpp"
#include "app/lib/setup.hpp"
#include "app/logs/log_files.hpp"
#include "app/paths/app_paths.hpp"
#include "app/platform/bridge_script.hpp"
#include "app/platform/desktop_entries.hpp"
#include "app/platform/drag_and_drop.hpp"
#include "app/platform/embedded_assets.hpp"
#include "app/platform/file_manager_revealer.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/platform/page_services.hpp"
#include "app/platform/shell_tray.hpp"
#include "app/platform/shell_windows.hpp"
#include "app/platform/shell_update_host.hpp"
#include "app/platform/trash.hpp"
#include "app/platform/uri_schemes.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/dispatch.hpp"
#include "app/shell/first_frame_probe.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_files.hpp"
#include "app/shell/page_fs.hpp"
#include "app/shell/page_recovery.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/test_mode.hpp"
#include "app/updater/updater.hpp"
#include "core/base/log.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>

namespace app_lib::platform {
namespace {

constexpr const char* message_handler = "vantro";

// The program's links among a start's arguments, for the page. Any process
// can start the program with any bytes: a link that is not UTF-8 could not
// be written as JSON, so it is refused here with a Warn line.
std::vector<std::string> links_for_page(std::span<const std::string> arguments) {
    auto links = shell::deep_links(arguments);
    for (const auto& refused : links.refused) {
        vantro_core::log::warn(log_target, "refused the link {}: it is not valid UTF-8", refused);
    }
    return std::move(links.urls);
}

class GtkShell final : public AppHandle {
public:
    GtkShell(AppContext context, std::vector<std::string> arguments, SetupHook setup)
        : context_(std::move(context)), arguments_(std::move(arguments)), setup_(std::move(setup)) {
        sink_ = std::make_shared<event_bridge::AppEventSink>(
            [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); });
    }

    int run() {
        app_ = gtk_application_new(std::string(config::identifier).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
        g_signal_connect(app_, "startup", G_CALLBACK(+[](GApplication*, gpointer self) {
                             static_cast<GtkShell*>(self)->on_startup();
                         }),
                         this);
        g_signal_connect(app_, "command-line",
                         G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                             return static_cast<GtkShell*>(self)->on_command_line(line);
                         }),
                         this);
        std::vector<char*> argv;
        std::string program = "vantro";
        argv.push_back(program.data());
        for (auto& argument : arguments_) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
        return exit_status_ != 0 ? exit_status_ : status;
    }

    // AppHandle
    std::span<const std::string> launch_arguments() const override { return arguments_; }

    void show_main_window() override { windows_.show_main(); }
    void hide_main_window() override { windows_.hide_main(); }
    bool main_window_visible() const override { return windows_.main_visible(); }
    void set_main_window_title(std::string_view title) override { windows_.set_main_title(title); }

    void emit(std::string_view event, std::string payload_json) override {
        std::string script = fmt::format("window.__VANTRO__ && window.__VANTRO__.dispatch({}, {});",
                                         nlohmann::json(event).dump(), payload_json);
        post_to_main_loop([this, script = std::move(script)] { windows_.run_in_every_page(script); });
    }

    std::shared_ptr<vantro_core::EventSink> event_sink() override { return sink_; }

    std::expected<void, std::string> create_tray(std::string_view language) override {
        return with_language(tray_.create(language), language);
    }

    std::expected<void, std::string> refresh_tray_menu(std::string_view language) override {
        if (g_main_context_is_owner(g_main_context_default())) {
            return with_language(tray_.refresh_menu(language), language);
        }
        auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
        auto answer = promise->get_future();
        post_to_main_loop([this, promise, language = std::string(language)] {
            promise->set_value(with_language(tray_.refresh_menu(language), language));
        });
        return answer.get();
    }

    std::expected<bool, std::string> register_desktop_entries() override {
        std::error_code ec;
        auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("cannot find the program's own file: " + ec.message());
        return register_installed_program(executable);
    }

    std::string system_language() const override {
        const gchar* const* names = g_get_language_names();
        return names != nullptr && names[0] != nullptr ? names[0] : "C";
    }

    void set_page_file_roots(PageFileRoots roots) override {
        schemes_.file_scope().set_roots(std::move(roots.app_storage), std::move(roots.download_root));
    }
    void allow_page_file_paths(std::span<const std::filesystem::path> paths) override {
        schemes_.file_scope().allow(paths);
    }
    const shell::PageFileScope& page_file_scope() const override { return schemes_.file_scope(); }

    bool write_clipboard_image(int width, int height, std::vector<std::uint8_t> rgba) override {
        if (width <= 0 || height <= 0 ||
            rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            return false;
        }
        post_to_main_loop([width, height, pixels = std::move(rgba)]() mutable {
            auto* owned = new std::vector<std::uint8_t>(std::move(pixels));
            GdkPixbuf* image = gdk_pixbuf_new_from_data(
                owned->data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
            gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
            gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            g_object_unref(image);
        });
        return true;
    }

    std::expected<void, std::string> open_page_window(std::string_view label, std::string_view page_path) override {
        if (windows_.find(label) != nullptr) {
            return std::unexpected(fmt::format("a window with label `{}` already exists", label));
        }
        windows_.open(label, page_path);
        return {};
    }

    std::expected<void, std::string> open_path(const std::filesystem::path& path) override {
        return open_with_default_handler(path);
    }

    std::expected<void, TrashError> move_to_trash(const std::filesystem::path& path) override {
        return platform::move_to_trash(path);
    }

    logs::ItemRevealer& item_revealer() override { return revealer_; }
    updater::UpdateHost& update_host() override { return updating_; }


private:
    // The page that keeps failing is explained in the tray's language.
    std::expected<void, std::string> with_language(std::expected<void, std::string> done, std::string_view language) {
        if (done) windows_.set_interface_language(language);
        return done;
    }

    void on_startup() {
        // The session ends a program with SIGTERM (logout, shutdown): stop the
        // engine and flush the log as the tray's quit does.
        g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
            vantro_core::log::info("app_lib::tray", "terminated by the session");
            app_lib::quit(0);
        }, nullptr);
        schemes_.register_on(windows_.start(app_));

        // The tray's two items, also reachable as the application's actions
        // "app.open" and "app.quit" (the session bus exports them).
        tray_.add_actions(app_);

        windows_.open(config::main_window.label, config::main_window.url);
        g_application_hold(G_APPLICATION(app_));
    }

    int on_command_line(GApplicationCommandLine* line) {
        if (g_application_command_line_get_is_remote(line)) {
            int argc = 0;
            gchar** argv = g_application_command_line_get_arguments(line, &argc);
            std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
            g_strfreev(argv);
            auto urls = links_for_page(args);
            if (!urls.empty()) emit("deep-link://new-url", nlohmann::json(urls).dump());
            show_main_window();
            return 0;
        }
        if (set_up_) return 0;
        set_up_ = true;
        if (auto done = setup_(*this); !done) {
            std::fprintf(stderr, "vantro: start-up failed: %s\n", done.error().c_str());
            vantro_core::log::error("app_lib", "start-up failed: {}", done.error());
            exit_status_ = 1;
            g_application_release(G_APPLICATION(app_));
            g_application_quit(G_APPLICATION(app_));
            return 1;
        }
        return 0;
    }

    // The bridge and the call handler of a new view.
    void attach_page_calls(WebKitUserContentManager* content) {
        std::string page_documents = std::string(shell::page_origin) + "/*";
        const gchar* allow[] = {page_documents.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            std::string(bridge_script()).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler, nullptr);
        g_signal_connect(content, "script-message-with-reply-received::vantro",
                         G_CALLBACK(+[](WebKitUserContentManager* manager, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                             static_cast<GtkShell*>(self)->on_page_call(manager, value, reply);
                             return TRUE;
                         }),
                         this);
    }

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
    static shell::CallChannels::DeliverFor channel_delivery(WebKitWebView* view, std::string doc, std::uint64_t call) {
        auto target = std::make_shared<WeakView>(view);
        return [target, doc = std::move(doc), call](std::uint64_t channel) -> shell::CallChannel::Deliver {
            return [target, doc, call, channel](std::uint64_t index, std::string json_text) {
                post_to_main_loop([target, script = shell::channel_message_script(doc, call, channel, index, json_text)] {
                    WebKitWebView* page = target->get();
                    if (page == nullptr) return;
                    webkit_web_view_evaluate_javascript(page, script.c_str(), static_cast<gssize>(script.size()),
                                                        nullptr, nullptr, nullptr, nullptr, nullptr);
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
    static std::string compact_json(const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    void on_page_call(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply) {
        const WebWindow* window = windows_.of_manager(manager);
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
        auto channels =
            call->channels.empty() || window == nullptr
                ? std::make_shared<const shell::CallChannels>()
                : std::make_shared<const shell::CallChannels>(call->channels,
                                                              channel_delivery(window->view, call->doc, call->call));
        auto responder = std::make_shared<ReplyResponder>(reply, context, channels, call->cmd);
        const std::string& command = call->cmd;

        if (command.starts_with("plugin:")) {
            services_.call(PageServiceCall{.key = command,
                                           .args = call->args,
                                           .window = window,
                                           .document = document_uri,
                                           .channels = *channels},
                           answer_for(responder));
            return;
        }

        if (!shell::command_call_allowed(window != nullptr, document_uri)) {
            vantro_core::log::warn(log_target, "refused the command {} from {}", command, document_uri);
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

    // An answer that may come later, from the main loop.
    static ServiceAnswer answer_for(std::shared_ptr<ReplyResponder> responder) {
        return [responder = std::move(responder)](std::expected<nlohmann::json, std::string> answer) {
            if (answer) {
                responder->json(compact_json(*answer));
            } else {
                responder->error(answer.error());
            }
        };
    }

    AppContext context_;
    std::vector<std::string> arguments_;
    SetupHook setup_;
    GtkApplication* app_ = nullptr;
    ShellWindows windows_{context_.default_window_icon_png,
                          {.content_made = [this](WebKitUserContentManager* content) { attach_page_calls(content); },
                           .view_made = [this](GtkWidget* window,
                                               GtkWidget* view) { drag_drop_.connect(window, view); }}};
    ShellTray tray_{context_.default_window_icon_png, [this] { show_main_window(); }};
    std::shared_ptr<vantro_core::EventSink> sink_;
    UriSchemes schemes_{context_.page_assets,
                        [this](WebKitWebView* view) { return windows_.of_view(view) != nullptr; }};
    PageServices services_{links_for_page(arguments_),
                           {.emit = [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); },
                            .start_drag = [this](const nlohmann::json& args, GtkWidget* window,
                                                 const shell::CallChannels& channels) {
                                return drag_drop_.start_drag(args, window, channels);
                            }}};
    bool set_up_ = false;
    DragAndDrop drag_drop_{[this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }};
    FileManagerRevealer revealer_;
    ShellUpdateHost updating_{arguments_, [this] { return main_window_visible(); },
                              [this] { return g_application_get_dbus_connection(G_APPLICATION(app_)); }};
    int exit_status_ = 0;
};

}  // namespace

AppContext build_app_context() {
    AppContext context;
    const EmbeddedAsset* icon = find_asset(embedded_icons(), "/32x32.png");
    if (icon != nullptr) {
        auto png = decompress(*icon);
        if (png) {
            context.default_window_icon_png = std::move(*png);
        } else {
            vantro_core::log::error("app_lib", fmt::runtime(config::default_window_icon_error), png.error());
        }
    } else {
        vantro_core::log::error("app_lib", fmt::runtime(config::default_window_icon_error), "not embedded");
    }
    context.page_assets = embedded_assets();
    if (find_asset(context.page_assets, "/index.html") == nullptr) throw std::runtime_error("no embedded index.html");
    return context;
}

bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

int run_shell(AppContext context, std::vector<std::string> arguments, SetupHook setup) {
    // Before WebKit reads them: no remote inspection outside test mode.
    for (const auto& name : shell::clear_inspector_variables(shell::test_mode())) {
        vantro_core::log::warn(log_target, "{} is ignored: remote inspection is for test mode only", name);
    }
    // Lives until the process exits (engine threads may call its sink).
    auto* shell = new GtkShell(std::move(context), std::move(arguments), std::move(setup));
    return shell->run();
}

}  // namespace app_lib::platform
