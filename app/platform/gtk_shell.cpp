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
constexpr std::string_view fs_key_prefix = "plugin:fs|";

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
        startup_urls_ = links_for_page(arguments_);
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
        const nlohmann::json& args = call->args;

        if (command.starts_with("plugin:")) {
            config::ServiceCall service{
                .key = command,
                .window = window != nullptr ? std::string_view(window->label) : std::string_view(),
                .local_origin = shell::command_call_allowed(window != nullptr, document_uri),
                .paths = {},
            };
            if (args.contains("path") && args["path"].is_string()) {
                service.paths.emplace_back(args["path"].get<std::string>());
            }
            auto allowed = config::check_service_call(service, scope_roots());
            if (!allowed) {
                responder->error(allowed.error());
                return;
            }
            if (start_async_service_command(command, args, window, *channels, answer_for(responder))) return;
            auto answer = run_service_command(command, args, window);
            if (!answer) {
                responder->error(answer.error());
                return;
            }
            responder->json(compact_json(*answer));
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

    using Answer = std::function<void(std::expected<nlohmann::json, std::string>)>;

    // An answer that may come later, from the main loop.
    static Answer answer_for(std::shared_ptr<ReplyResponder> responder) {
        return [responder = std::move(responder)](std::expected<nlohmann::json, std::string> answer) {
            if (answer) {
                responder->json(compact_json(*answer));
            } else {
                responder->error(answer.error());
            }
        };
    }

    static nlohmann::json options_of(const nlohmann::json& args) {
        if (args.contains("options") && args["options"].is_object()) return args["options"];
        return args;
    }

    static std::string text_option(const nlohmann::json& options, const char* key) {
        return options.contains(key) && options[key].is_string() ? options[key].get<std::string>() : std::string();
    }

    // "jpg" as a glob that matches any letter case: "*.[jJ][pP][gG]".
    static std::string any_case_glob(std::string_view extension) {
        std::string glob = "*.";
        for (char c : extension) {
            auto lower = static_cast<char>(g_ascii_tolower(c));
            auto upper = static_cast<char>(g_ascii_toupper(c));
            if (lower == upper) {
                if (c == '*' || c == '?' || c == '[' || c == ']') glob += '[';
                glob += c;
                if (c == '*' || c == '?' || c == '[' || c == ']') glob += ']';
            } else {
                glob += std::string{'[', lower, upper, ']'};
            }
        }
        return glob;
    }

    // Dialogs and the clipboard answer when the user or the system does.
    bool start_async_service_command(const std::string& key, const nlohmann::json& args, const WebWindow* window,
                                     const shell::CallChannels& channels, Answer answer) {
        GtkWindow* parent = window != nullptr ? GTK_WINDOW(window->window) : nullptr;
        if (key.starts_with(fs_key_prefix) || key == "plugin:resources|close") {
            run_fs_command(key, args, std::move(answer));
            return true;
        }
        if (key == "plugin:clipboard-manager|read_text") {
            auto* boxed = new Answer(std::move(answer));
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* text, gpointer data) {
                    std::unique_ptr<Answer> reply(static_cast<Answer*>(data));
                    if (text == nullptr) {
                        (*reply)(std::unexpected("the clipboard holds no text"));
                    } else {
                        (*reply)(nlohmann::json(std::string(text)));
                    }
                },
                boxed);
            return true;
        }
        if (key == "plugin:drag|start_drag") {
            auto started = drag_drop_.start_drag(args, window != nullptr ? window->window : nullptr, channels);
            answer(started ? std::expected<nlohmann::json, std::string>(nullptr)
                           : std::expected<nlohmann::json, std::string>(std::unexpected(started.error())));
            return true;
        }
        if (key == "plugin:dialog|message") {
            auto options = options_of(args);
            std::string kind = text_option(options, "kind");
            GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                                  : kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
            std::string message = text_option(args, "message");
            if (message.empty()) message = text_option(options, "message");
            GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK,
                                                       "%s", message.c_str());
            std::string title = text_option(options, "title");
            gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Vantro" : title.c_str());
            auto* boxed = new Answer(std::move(answer));
            g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                                 std::unique_ptr<Answer> reply(static_cast<Answer*>(data));
                                 (*reply)(nlohmann::json(response == GTK_RESPONSE_OK));
                                 gtk_widget_destroy(GTK_WIDGET(d));
                             }),
                             boxed);
            gtk_widget_show(dialog);
            return true;
        }
        if (key == "plugin:dialog|open" || key == "plugin:dialog|save") {
            auto options = options_of(args);
            bool save = key == "plugin:dialog|save";
            bool directory = options.value("directory", false);
            bool multiple = options.value("multiple", false);
            // Test mode: the tests' queue answers instead of a person.
            if (const auto& queue = shell::test_mode().chooser_answers) {
                auto taken = shell::take_chooser_answer(*queue);
                if (!taken.warning.empty()) vantro_core::log::warn(log_target, "{}", taken.warning);
                answer(shell::chooser_result(taken.paths, multiple && !save));
                return true;
            }
            GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                          : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
            std::string title = text_option(options, "title");
            GtkFileChooserNative* chooser =
                gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple && !save);
            if (save) gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
            std::string default_path = text_option(options, "defaultPath");
            if (!default_path.empty()) {
                if (save) {
                    gtk_file_chooser_set_current_name(
                        GTK_FILE_CHOOSER(chooser), std::filesystem::path(default_path).filename().c_str());
                    auto folder = std::filesystem::path(default_path).parent_path();
                    if (!folder.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.c_str());
                } else {
                    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), default_path.c_str());
                }
            }
            if (options.contains("filters") && options["filters"].is_array()) {
                for (const auto& filter : options["filters"]) {
                    GtkFileFilter* file_filter = gtk_file_filter_new();
                    gtk_file_filter_set_name(file_filter, text_option(filter, "name").c_str());
                    if (filter.contains("extensions") && filter["extensions"].is_array()) {
                        for (const auto& extension : filter["extensions"]) {
                            if (extension.is_string()) {
                                gtk_file_filter_add_pattern(file_filter,
                                                            any_case_glob(extension.get<std::string>()).c_str());
                            }
                        }
                    }
                    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), file_filter);
                }
            }
            struct Pending {
                Answer answer;
                bool multiple;
            };
            auto* pending = new Pending{std::move(answer), multiple && !save};
            g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                                 std::unique_ptr<Pending> state(static_cast<Pending*>(data));
                                 std::vector<std::filesystem::path> picked;
                                 if (response == GTK_RESPONSE_ACCEPT) {
                                     GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                     for (GSList* f = files; f != nullptr; f = f->next) {
                                         picked.emplace_back(static_cast<char*>(f->data));
                                     }
                                     g_slist_free_full(files, g_free);
                                 }
                                 state->answer(shell::chooser_result(picked, state->multiple));
                                 g_object_unref(d);
                             }),
                             pending);
            gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
            return true;
        }
        return false;
    }

    // The page's file-system reads (shell::PageFileSystem: read-only, within
    // the fs scope after resolving links) run in the runtime's blocking pool;
    // the answer comes back on the main loop.
    void run_fs_command(const std::string& key, const nlohmann::json& args, Answer answer) {
        auto job = [this, key, args, answer]() mutable {
            auto result = key == "plugin:resources|close" ? page_fs_.close(args)
                                                          : page_fs_.run(std::string_view(key).substr(fs_key_prefix.size()), args);
            post_to_main_loop([answer = std::move(answer), result = std::move(result)] { answer(result); });
        };
        if (!runtime::app_runtime().spawn_blocking(std::move(job))) answer(std::unexpected("the program is ending"));
    }

    static config::ScopeRoots scope_roots() {
        config::ScopeRoots roots;
        if (const gchar* home = g_get_home_dir()) roots.home = home;
        std::error_code ec;
        roots.resource = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
        return roots;
    }

    std::expected<nlohmann::json, std::string> run_service_command(const std::string& key, const nlohmann::json& args,
                                                                  const WebWindow* window) {
        if (key == "plugin:app|name") return std::string(config::product_name);
        if (key == "plugin:app|version") return std::string(config::version);
        if (key == "plugin:app|identifier") return std::string(config::identifier);
        if (key == "plugin:deep-link|get_current") {
            if (startup_urls_.empty()) return nullptr;
            return startup_urls_;
        }
        if (key == "plugin:path|dirname") {
            if (!args.contains("path") || !args["path"].is_string()) return std::unexpected("missing path");
            auto parent = std::filesystem::path(args["path"].get<std::string>()).parent_path();
            if (parent.empty()) return std::unexpected("path has no parent");
            return parent.string();
        }
        if (key == "plugin:window|title" && window != nullptr) {
            const gchar* title = gtk_window_get_title(GTK_WINDOW(window->window));
            return std::string(title != nullptr ? title : "");
        }
        if (key == "plugin:window|set_title" && window != nullptr) {
            if (!args.contains("value") || !args["value"].is_string()) return std::unexpected("missing value");
            gtk_window_set_title(GTK_WINDOW(window->window), args["value"].get<std::string>().c_str());
            return nullptr;
        }
        if (key == "plugin:event|emit" || key == "plugin:event|emit_to") {
            if (!args.contains("event") || !args["event"].is_string()) return std::unexpected("missing event");
            emit(args["event"].get<std::string>(), args.value("payload", nlohmann::json()).dump());
            return nullptr;
        }
        // The page keeps its listeners itself (the bridge); nothing to do here.
        if (key == "plugin:event|listen" || key == "plugin:event|unlisten") return nullptr;
        return std::unexpected(fmt::format("Command {} not found", key));
    }

    AppContext context_;
    std::vector<std::string> arguments_;
    SetupHook setup_;
    std::vector<std::string> startup_urls_;
    GtkApplication* app_ = nullptr;
    ShellWindows windows_{context_.default_window_icon_png,
                          {.content_made = [this](WebKitUserContentManager* content) { attach_page_calls(content); },
                           .view_made = [this](GtkWidget* window,
                                               GtkWidget* view) { drag_drop_.connect(window, view); }}};
    ShellTray tray_{context_.default_window_icon_png, [this] { show_main_window(); }};
    std::shared_ptr<vantro_core::EventSink> sink_;
    UriSchemes schemes_{context_.page_assets,
                        [this](WebKitWebView* view) { return windows_.of_view(view) != nullptr; }};
    shell::PageFileSystem page_fs_{scope_roots()};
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
