/*
 * Runs the desktop shell: one GTK application per session whose parts are wired together by
 * callbacks. run_shell() builds the shell and enters the main loop; GTK then calls on_startup(),
 * which makes the windows, and on_command_line(), which runs the set-up hook for the first start
 * and passes on the links of later ones. Events for the pages go through emit(), which turns them
 * into a script and leaves running it to the main loop. Commands reach windows by label, and an
 * unknown label comes out as a null window or an error.
 */
#include "app/platform/gtk_shell.hpp"

#include "app/config/app_config.hpp"
#include "app/event_bridge/app_event_sink.hpp"
#include "app/lib/backend.hpp"
#include "app/page_contract/events.hpp"
#include "app/platform/desktop_entries.hpp"
#include "app/platform/drag_and_drop.hpp"
#include "app/platform/embedded_assets.hpp"
#include "app/platform/file_manager_revealer.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/platform/main_loop_queue.hpp"
#include "app/platform/network_watch.hpp"
#include "app/platform/page_call_transport.hpp"
#include "app/platform/page_services.hpp"
#include "app/platform/shell_tray.hpp"
#include "app/platform/shell_update_host.hpp"
#include "app/platform/shell_windows.hpp"
#include "app/platform/trash.hpp"
#include "app/platform/uri_schemes.hpp"
#include "app/runtime/app_runtime.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/test_mode.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <future>
#include <memory>

namespace app_lib::platform {
namespace {

// The program's links among a start's arguments, for the page. Any process
// can start the program with any bytes: a link that is not UTF-8 could not
// be written as JSON, so it is refused here with a Warn line.
std::vector<std::string> links_for_page(std::span<const std::string> arguments) {
    auto links = shell::deep_links(arguments);
    for (const auto& refused : links.refused) {
        vantro_core::log::warn(log_target, "refused the link {}: it is not valid UTF-8", refused);
    }
    // The move is needed: a member of a local is not moved by a plain return, so the list would be
    // copied.
    return std::move(links.urls);
}

// The single-instance application and the program's AppHandle, composed of
// parts that each keep their own state: the windows (ShellWindows), the tray
// (ShellTray), the page and local-file schemes (UriSchemes), drag and drop
// (DragAndDrop), the page's door (shell::PageDoor) and the transport that
// hands it the page's calls (PageCallTransport), the file manager's reveal,
// the updater's host and the watch of the network monitor (NetworkWatch). A
// part reaches another only through the callback it is given below.
class GtkShell final : public AppHandle {
public:
    // Members are made in the order of their declaration below, whatever the order here. So
    // `arguments_` is filled before the door's links are read from it, and windows_ is given the
    // icon before tray_ moves it out of the context. The callbacks for windows_ name transport_
    // and drag_drop_, which are made later; they may run only once construction is over, and the
    // windows are not started before on_startup().
    GtkShell(AppContext context, std::vector<std::string> arguments, SetupHook setup)
        : arguments_(std::move(arguments)),
          setup_(std::move(setup)),
          door_({.app = *this,
                 .commands = context.commands ? context.commands(*this) : CommandHandler(),
                 .start_links = links_for_page(arguments_),
                 .scope_roots = scope_roots(),
                 .run_blocking =
                     [](runtime::Job job) { return runtime::app_runtime().spawn_blocking(std::move(job)); }}),
          windows_(context.default_window_icon_png,
                   {.content_made = [this](WebKitUserContentManager* content) { transport_.attach(content); },
                    .view_made = [this](GtkWidget* window, GtkWidget* view) { drag_drop_.connect(window, view); }}),
          tray_(std::move(context.default_window_icon_png), [this] { show_main_window(); }),
          schemes_(context.page_assets, [this](WebKitWebView* view) { return windows_.of_view(view) != nullptr; }) {
        // Holds a bare `this`, so the shell must outlive each copy of the sink that event_sink()
        // hands out.
        sink_ = std::make_shared<event_bridge::AppEventSink>(
            [this](std::string_view event, std::string payload) { emit(event, std::move(payload)); });
    }

    int run() {
        // With this flag the arguments of a later start are sent to the process already running
        // and arrive there as another "command-line" signal, instead of opening a second shell.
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
        // The pointers lead into `program` and the strings of `arguments_`, so neither may change
        // while the application runs. The closing null is not counted: two arguments make four
        // elements and a count of 3.
        std::vector<char*> argv;
        std::string program = "vantro";
        argv.push_back(program.data());
        for (auto& argument : arguments_) argv.push_back(argument.data());
        argv.push_back(nullptr);
        int status = g_application_run(G_APPLICATION(app_), static_cast<int>(argv.size() - 1), argv.data());
        // A failed set-up leaves 1 in exit_status_, which takes precedence over what the
        // application returned.
        return exit_status_ != 0 ? exit_status_ : status;
    }

    // AppHandle
    std::span<const std::string> launch_arguments() const override { return arguments_; }

    void show_main_window() override { windows_.show_main(); }
    void hide_main_window() override { windows_.hide_main(); }
    bool main_window_visible() const override { return windows_.main_visible(); }
    void set_main_window_title(std::string_view title) override { windows_.set_main_title(title); }

    void show_message(std::string_view window, MessageDialog dialog, std::function<void(bool)> done) override {
        show_message_dialog(gtk_window_of(window), std::move(dialog), std::move(done));
    }
    void choose_paths(std::string_view window, FileChooser chooser,
                      std::function<void(std::vector<std::filesystem::path>)> done) override {
        show_file_chooser(gtk_window_of(window), std::move(chooser), std::move(done));
    }
    void read_clipboard_text(std::function<void(std::expected<std::string, std::string>)> done) override {
        // The qualifier picks the free function; without it the name would find this method, which
        // would call itself without end. move_to_trash() below needs it for the same reason.
        platform::read_clipboard_text(std::move(done));
    }
    std::expected<void, std::string> set_window_title(std::string_view window, std::string_view title) override {
        GtkWindow* shown = gtk_window_of(window);
        if (shown == nullptr) return std::unexpected(fmt::format("no window {}", window));
        gtk_window_set_title(shown, std::string(title).c_str());
        return {};
    }
    std::expected<std::string, std::string> window_title(std::string_view window) const override {
        GtkWindow* shown = gtk_window_of(window);
        if (shown == nullptr) return std::unexpected(fmt::format("no window {}", window));
        const gchar* title = gtk_window_get_title(shown);
        // GTK gives null for a window whose title was never set, and a std::string must not be
        // built from null.
        return std::string(title != nullptr ? title : "");
    }
    std::expected<void, std::string> start_drag(std::string_view window, const nlohmann::json& args,
                                                const shell::CallChannels& channels) override {
        const WebWindow* found = windows_.find(window);
        return drag_drop_.start_drag(args, found != nullptr ? found->window : nullptr, channels);
    }

    void emit(std::string_view event, std::string payload_json) override {
        // The event name is written as a JSON string, but the payload goes in as it is and so must
        // already be valid JSON: `ready` with {"n":1} becomes dispatch("ready", {"n":1}). The test
        // in front skips a page where the object does not exist.
        std::string script = fmt::format("window.__VANTRO__ && window.__VANTRO__.dispatch({}, {});",
                                         nlohmann::json(event).dump(), payload_json);
        // Engine threads get here through the sink, while GTK and WebKit may be used on the main
        // thread only. The script moves into the task because this call may be over before it
        // runs.
        post_to_main_loop([this, script = std::move(script)] { windows_.run_in_every_page(script); });
    }

    std::shared_ptr<vantro_core::EventSink> event_sink() override { return sink_; }

    // The GTK window of that label; null for none.
    GtkWindow* gtk_window_of(std::string_view label) const {
        const WebWindow* found = windows_.find(label);
        return found != nullptr ? GTK_WINDOW(found->window) : nullptr;
    }

    std::expected<void, std::string> create_tray(std::string_view language) override {
        // The bus connection belongs to the application, so this must come after it has started;
        // it is null when there is no session bus.
        return with_language(tray_.create(language, g_application_get_dbus_connection(G_APPLICATION(app_))), language);
    }

    std::expected<void, std::string> refresh_tray_menu(std::string_view language) override {
        // On the main thread the work is done directly. Posting it and waiting would hang, since
        // the loop could not run the task while this call blocks it.
        if (g_main_context_is_owner(g_main_context_default())) {
            return with_language(tray_.refresh_menu(language), language);
        }
        // Shared with the posted task, which fills in the result on the main thread while this
        // thread waits for it.
        auto promise = std::make_shared<std::promise<std::expected<void, std::string>>>();
        auto answer = promise->get_future();
        post_to_main_loop([this, promise, language = std::string(language)] {
            promise->set_value(with_language(tray_.refresh_menu(language), language));
        });
        // Blocks until the main loop has run the task, so a caller must not hold anything the main
        // thread may be waiting for.
        return answer.get();
    }

    std::expected<bool, std::string> register_desktop_entries() override {
        std::error_code ec;
        // The kernel's link to the running executable, which is right however the program was
        // started; argv[0] would not be, as run() sets it to a fixed name.
        auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::unexpected("cannot find the program's own file: " + ec.message());
        return register_installed_program(executable);
    }

    std::string system_language() const override {
        const gchar* const* names = g_get_language_names();
        // The list starts with the user's first choice: LANGUAGE=fr:de gives "fr" here.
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
        // Four bytes per pixel with no padding between rows: 2 by 3 pixels must come with exactly
        // 24 bytes. The signs are tested first, because a negative number cast to size_t would
        // become a huge one.
        if (width <= 0 || height <= 0 ||
            rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
            return false;
        }
        post_to_main_loop([width, height, pixels = std::move(rgba)]() mutable {
            // The image uses these bytes in place without copying them, and the clipboard can keep
            // it long after this task ends. So they move to the heap and are deleted by the
            // callback when the last reference to the image goes. A row is width * 4 bytes, 8 for
            // a width of 2.
            auto* owned = new std::vector<std::uint8_t>(std::move(pixels));
            GdkPixbuf* image = gdk_pixbuf_new_from_data(
                owned->data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
            gtk_clipboard_set_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), image);
            // Asks a clipboard manager, if there is one, to take over the image so that it can be
            // pasted after the program exits.
            gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            // Gives up only this task's reference; the clipboard has its own.
            g_object_unref(image);
        });
        // Says that the pixels were accepted, not that they are on the clipboard yet: the task
        // runs later.
        return true;
    }

    std::expected<void, std::string> open_page_window(std::string_view label, std::string_view page_path) override {
        // Labels must stay unique, because titles, dialogs and drags all find their window by
        // label.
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
        // Only after the tray has succeeded, so a failed change leaves the windows in their
        // previous language.
        if (done) windows_.set_interface_language(language);
        return done;
    }

    void on_startup() {
        // The session ends a program with SIGTERM (logout, shutdown): stop the
        // engine and flush the log as the tray's quit does.
        g_unix_signal_add(SIGTERM, +[](gpointer) -> gboolean {
            // GLib runs this from the main loop and not inside the signal itself, so logging and
            // quitting are allowed here.
            vantro_core::log::info("app_lib::tray", "terminated by the session");
            app_lib::quit(0);
        }, nullptr);
        // Must come before the first window opens below, whose page can load only once its scheme
        // is registered.
        schemes_.register_on(windows_.start(app_));

        // The tray's two items, also reachable as the application's actions
        // "app.open" and "app.quit" (the session bus exports them).
        tray_.add_actions(app_);

        windows_.open(config::main_window.label, config::main_window.url);
        // Keeps the application running while it has no window, with just the tray left. A failed
        // set-up releases this hold in on_command_line().
        g_application_hold(G_APPLICATION(app_));

        // The polls that failed while the network was gone wait no longer
        // once it is back.
        network_.watch(g_network_monitor_get_default());
    }

    // Called for this process's own start, after on_startup(), and again for each later start that
    // is forwarded to it. The return value becomes the exit status of the process that was
    // started.
    int on_command_line(GApplicationCommandLine* line) {
        if (g_application_command_line_get_is_remote(line)) {
            int argc = 0;
            gchar** argv = g_application_command_line_get_arguments(line, &argc);
            // Copies the arguments without the program's name before the array is freed:
            // {"vantro", "x"} leaves {"x"}. With a count of 0 nothing is skipped, so the range
            // stays valid and empty.
            std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
            g_strfreev(argv);
            auto urls = links_for_page(args);
            // A later start without links sends no event but still brings the main window up, so
            // starting the program again shows the one already running.
            if (!urls.empty()) {
                emit(page_contract::deep_link_new_url.name,
                     page_contract::payload_text(page_contract::deep_link_new_url, urls));
            }
            show_main_window();
            return 0;
        }
        // The set-up hook runs once. The flag is set before the call, so a hook that fails is not
        // tried again.
        if (set_up_) return 0;
        set_up_ = true;
        if (auto done = setup_(*this); !done) {
            std::fprintf(stderr, "vantro: start-up failed: %s\n", done.error().c_str());
            // The message may carry text from outside, so it goes through log_safe() before it is
            // written to the log.
            vantro_core::log::error("app_lib", "start-up failed: {}", vantro_core::text::log_safe(done.error()));
            exit_status_ = 1;
            // Undoes the hold taken in on_startup() before the application is told to quit; run()
            // then returns the stored status.
            g_application_release(G_APPLICATION(app_));
            g_application_quit(G_APPLICATION(app_));
            return 1;
        }
        return 0;
    }

    // Comes first because door_ and updating_ are built from it further down.
    std::vector<std::string> arguments_;
    SetupHook setup_;
    // The page's door; the transport below hands it every page call.
    shell::PageDoor door_;
    bool set_up_ = false;
    int exit_status_ = 0;
    // Null until run() creates it, so methods that use it must not be called before then.
    GtkApplication* app_ = nullptr;
    std::shared_ptr<vantro_core::EventSink> sink_;
    // The parts. Each reaches another only through what it was given here.
    ShellWindows windows_;
    ShellTray tray_;
    UriSchemes schemes_;
    // The events of files dragged over a view take the same way to the pages as those of the
    // engine, through emit().
    DragAndDrop drag_drop_{[this](std::string_view event, std::string payload) { emit(event, std::move(payload)); }};
    PageCallTransport transport_{[this](WebKitUserContentManager* manager) { return windows_.of_manager(manager); },
                                 door_};
    FileManagerRevealer revealer_;
    NetworkWatch network_{[] { app_lib::poll_now(); }};
    // Visibility and the bus connection are passed as functions to be asked when needed: while the
    // shell is being built, app_ is still null and no window exists.
    ShellUpdateHost updating_{arguments_, [this] { return main_window_visible(); },
                              [this] { return g_application_get_dbus_connection(G_APPLICATION(app_)); }};
};

}  // namespace

// Gathers what the shell needs from the embedded tables. An icon that is missing or damaged is
// logged and left empty, and the start goes on; without an index.html there is nothing to show, so
// that throws.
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
    // Looks only for the entry and does not unpack it, so damaged contents would not show here.
    if (find_asset(context.page_assets, "/index.html") == nullptr) throw std::runtime_error("no embedded index.html");
    return context;
}

// gtk_init_check() reports a missing display as a result, where gtk_init() would end the process,
// so the caller can decide what to do.
bool open_display() { return gtk_init_check(nullptr, nullptr) != FALSE; }

int run_shell(AppContext context, std::vector<std::string> arguments, SetupHook setup) {
    // Before WebKit reads them: no remote inspection outside test mode.
    for (const auto& name : shell::clear_inspector_variables(shell::test_mode())) {
        vantro_core::log::warn(log_target, "{} is ignored: remote inspection is for test mode only", name);
    }
    // Lives until the process exits (engine threads may call its sink).
    auto* shell = new GtkShell(std::move(context), std::move(arguments), std::move(setup));
    // Blocks until the application quits and gives the exit status for the process.
    return shell->run();
}

}  // namespace app_lib::platform
