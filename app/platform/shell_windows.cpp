/*
 * Builds GTK windows that each hold one WebKit view, and keeps them in a list by label. start
 * makes the web context that open hands to each view, so it must run first. open wires up the
 * navigation, dialog, crash and close handlers, adds the window to the list and loads the page
 * last, when the handlers are in place. Events that arrive with a view or a content manager are
 * traced back to their window through that list, and closing a window takes its entry out. Several
 * signal handlers hold a plain pointer to the ShellWindows object, so it must outlive its windows
 * and its context.
 */
#include "app/platform/shell_windows.hpp"

#include "app/config/app_config.hpp"
#include "app/paths/app_paths.hpp"
#include "app/shell/first_frame_probe.hpp"
#include "app/shell/page_rules.hpp"
#include "app/shell/test_mode.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace app_lib::platform {
namespace {

// Benchmarks only (shell/first_frame_probe.hpp): with VANTRO_TEST_FIRST_FRAME
// set, the main window's first frame painted after what the benchmark waits
// for (the page's load, or elements the page shows) writes one line to
// standard output, "first frame <CLOCK_MONOTONIC microseconds>", so that a
// benchmark can time the way from exec to it. Without the variable nothing
// of this exists.
constexpr const char* first_frame_handler = "vantroFirstFrame";

// Runs at the end of a painted frame. The static flag allows one line per process, however often a
// load or a script message asks for a report.
void on_first_frame_painted(GdkFrameClock* clock, gpointer) {
    static bool reported = false;
    if (!reported) {
        reported = true;
        std::printf("first frame %lld\n", static_cast<long long>(g_get_monotonic_time()));
        // Standard output is buffered in blocks when it is a pipe, so without the flush a waiting
        // benchmark would not see the line in time.
        std::fflush(stdout);
    }
    // Matches on the function and on null data, the same pair that report_next_frame connects
    // with. It therefore also drops duplicate connections on this clock.
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_first_frame_painted), nullptr);
}

// The next frame of the window (once it is shown) reports.
void report_next_frame(GtkWidget* window) {
    // The tick callback is a way to reach the window's frame clock, which does not tick for a
    // window that is not on screen. A hidden window thus delays the report until it is shown.
    gtk_widget_add_tick_callback(
        window,
        [](GtkWidget* widget, GdkFrameClock* clock, gpointer) -> gboolean {
            g_signal_connect(clock, "after-paint", G_CALLBACK(on_first_frame_painted), nullptr);
            // Tick callbacks run in the update phase, before painting, so the redraw asked for
            // here belongs to the same frame whose after-paint was just connected.
            gtk_widget_queue_draw(widget);
            // One tick is enough: the callback is removed, and the after-paint handler does the
            // rest.
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

const std::optional<shell::FirstFrameProbe>& first_frame_probe() {
    // Read once, at the first call; later changes to the environment have no effect. The reading
    // has three results: a probe, no probe, or an error, which is printed once and then counts as
    // no probe.
    static const std::optional<shell::FirstFrameProbe> probe = [] {
        auto read = shell::first_frame_probe_from(std::getenv(shell::first_frame_variable),
                                                  std::getenv(shell::first_frame_count_variable));
        if (read) return *read;
        std::fprintf(stderr, "vantro: %s\n", read.error().c_str());
        return std::optional<shell::FirstFrameProbe>{};
    }();
    return probe;
}

// A selector probe: its script and handler go into the view's content
// manager before the view loads its page.
void report_first_frame_of_selector(const shell::FirstFrameProbe& probe, GtkWidget* window, WebKitWebView* view) {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    std::string page_documents = std::string(shell::page_origin) + "/*";
    // A null-terminated list of URL patterns: the script runs in documents of the page's origin
    // and in no others.
    const gchar* allow[] = {page_documents.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        shell::first_frame_wait_script(probe, first_frame_handler).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The content manager holds its own reference to the script, so this one can go.
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(content, first_frame_handler);
    // The part after "::" must spell the same name as first_frame_handler. If the two differ,
    // messages from the script never reach this callback.
    g_signal_connect(content, "script-message-received::vantroFirstFrame",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                         gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                         // The script's message is a string: empty means that the wait is over and
                         // the next frame counts, while other text is a complaint about the
                         // selector and goes to standard error without a frame report.
                         if (text != nullptr && *text != '\0') {
                             std::fprintf(stderr, "vantro: the first-frame selector: %s\n", text);
                         } else {
                             report_next_frame(GTK_WIDGET(data));
                         }
                         g_free(text);
                     }),
                     window);
}

// Called before the main view loads its page.
void report_first_frame(GtkWidget* window, WebKitWebView* view) {
    const auto& probe = first_frame_probe();
    if (!probe) return;
    // An empty selector means that the benchmark waits for the page's load alone.
    if (!probe->selector.empty()) {
        report_first_frame_of_selector(*probe, window, view);
        return;
    }
    // load-changed fires at several stages of a load, of which the last one counts here. A reload
    // passes through it again, but on_first_frame_painted reports once.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) report_next_frame(GTK_WIDGET(data));
                     }),
                     window);
}

// The page's alert and confirm boxes: non-modal message dialogs over its
// window, answered when the user responds. Other kinds keep WebKit's own.
gboolean show_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog) {
    auto kind = webkit_script_dialog_get_dialog_type(script_dialog);
    // FALSE tells WebKit that the dialog was not handled, so that its default handling goes on.
    if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page's text is passed as an argument to "%s", never as the format itself, so a percent
    // sign in it is shown as written.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
        kind == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
        kind == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
        webkit_script_dialog_get_message(script_dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(config::product_name).c_str());
    // Keeps the script dialog alive after this handler returns, since the answer comes later, from
    // the response handler, which gives the reference back.
    webkit_script_dialog_ref(script_dialog);
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                         auto* answered = static_cast<WebKitScriptDialog*>(data);
                         // A confirm box is true for OK alone. Cancel, Escape or closing the box
                         // arrive as other response codes and answer false. An alert has no answer
                         // to set.
                         if (webkit_script_dialog_get_dialog_type(answered) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                             webkit_script_dialog_confirm_set_confirmed(answered, response == GTK_RESPONSE_OK);
                         }
                         // The page's script stands still in alert or confirm until this call, so
                         // it must come after the answer is set and before the reference is
                         // dropped.
                         webkit_script_dialog_close(answered);
                         webkit_script_dialog_unref(answered);
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     script_dialog);
    gtk_widget_show(dialog);
    // TRUE keeps WebKit from showing its own box beside this one.
    return TRUE;
}

// Navigation stays on the page's origin; the page's outside links open in
// the system's handler when the click rule says so, else nowhere.
gboolean decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Other decisions, such as those on a response, are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri != nullptr ? uri : "";
    // Only a navigation within a view is let through. A request for a new window is refused below
    // even when it points at the page's own origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && shell::is_page_origin(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Redirects, scripts and form posts that lead outside have another navigation type, so they
    // cannot start an outside program from here.
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
        auto modifiers = webkit_navigation_action_get_modifiers(action);
        // GDK's modifier bits become plain flags for the click rule. Either Meta or Super sets
        // meta, and GDK_MOD1_MASK is normally the Alt key.
        shell::LinkClick click{
            .uri = target,
            .target_blank = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
            .button = webkit_navigation_action_get_mouse_button(action),
            .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
            .shift = (modifiers & GDK_SHIFT_MASK) != 0,
            .alt = (modifiers & GDK_MOD1_MASK) != 0,
            .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
        };
        if (shell::opens_externally(click)) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
                vantro_core::log::warn(log_target, "cannot open {}: {}", vantro_core::text::log_safe(target),
                                       take_message(error));
            }
        }
    }
    // Reached also after the link was handed to the system, and after that failed: in each case
    // the view stays on its present page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

}  // namespace

ShellWindows::ShellWindows(std::string icon_png, Hooks hooks)
    : icon_png_(std::move(icon_png)), hooks_(std::move(hooks)) {}

WebKitWebContext* ShellWindows::start(GtkApplication* app) {
    // Kept for open, which creates its windows as windows of this application.
    app_ = app;
    auto data = data_folder_or_tmp();
    auto web_data = data / "webview";
    auto web_cache = data / "webview-cache";
    // The parent comes first in the list, as the other two lie inside it. A folder that cannot be
    // made is logged and the start goes on.
    for (const auto& folder : {data, web_data, web_cache}) {
        if (auto made = paths::create_private_folder(folder); !made) {
            vantro_core::log::error(log_target, "cannot create {}: {}", vantro_core::text::log_safe(folder),
                                    made.error());
        }
    }
    WebKitWebsiteDataManager* manager = WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", web_data.c_str(),
                     "base-cache-directory", web_cache.c_str(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    // The context keeps its own reference to the data manager.
    g_object_unref(manager);
    // Test mode only (shell/test_mode.hpp): the end-to-end tests attach
    // WebDriver through the inspector server and drive the main view. An
    // ordinary start refuses every automation session.
    if (shell::test_mode().automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             static_cast<ShellWindows*>(self)->on_automation_started(session);
                         }),
                         this);
    }
    return web_context_;
}

// The session drives the main view: a new browsing context is that view.
void ShellWindows::on_automation_started(WebKitAutomationSession* session) {
    vantro_core::log::info(log_target, "an automation session started (test mode)");
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(config::product_name).c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // WebDriver asks for a view through this signal. It gets the existing main view, which open
    // marked as controlled by automation, or null when there is no main window.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                         auto* main = static_cast<ShellWindows*>(self)->find(config::main_window.label);
                         return main != nullptr ? main->view : nullptr;
                     }),
                     this);
}

void ShellWindows::open(std::string_view label, std::string_view asset_path) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The hook runs before the view is made, so what it adds to the content manager is in place
    // for the first document.
    hooks_.content_made(content);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // Only the main view is put under automation, and only in test mode. WebKit takes this
    // property at construction, so it cannot be switched on later.
    gboolean automated = label == config::main_window.label && shell::test_mode().automation;
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", automated, nullptr));
    // The view holds its own references to the settings and the content manager, so the ones made
    // here are released.
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean { return decide_policy(decision, type); }),
                     nullptr);

    watch_web_process(view);
    g_signal_connect(view, "script-dialog",
                     G_CALLBACK(+[](WebKitWebView* source, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                         return show_script_dialog(source, dialog);
                     }),
                     nullptr);

    // Each window starts with the main window's title and size, whatever its label. The window
    // itself is not shown here, only the view inside it.
    GtkWidget* window = gtk_application_window_new(app_);
    gtk_window_set_title(GTK_WINDOW(window), std::string(config::main_window.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config::main_window.width, config::main_window.height);
    set_window_icon(window);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    // The widget name carries the label, and the delete-event handler below reads it to tell
    // "main" from the others.
    gtk_widget_set_name(window, std::string(label).c_str());
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
                         // Closing "main" only hides it; other windows close.
                         if (std::string_view(gtk_widget_get_name(widget)) != config::main_window.label) {
                             return FALSE;
                         }
                         // Hiding keeps the main window, its view and the running page, so
                         // show_main can bring them back as they were. TRUE stops GTK from
                         // destroying the window.
                         gtk_widget_hide(widget);
                         return TRUE;
                     }),
                     nullptr);
    hooks_.view_made(window, GTK_WIDGET(view));
    // A closed window leaves the list, so that its label may be used again.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                         std::erase_if(static_cast<ShellWindows*>(self)->windows_,
                                       [widget](const WebWindow& w) { return w.window == widget; });
                     }),
                     this);
    // Adding an entry may move the others in memory, so a WebWindow pointer from find, of_manager
    // or of_view must not be kept across a call to open or the closing of a window.
    windows_.push_back({std::string(label), window, view});
    // Must come before the load below, or the probe could miss the event or the script injection
    // it waits for.
    if (label == config::main_window.label) report_first_frame(window, view);
    // Loading comes last, so an event from the page already finds its window in the list.
    webkit_web_view_load_uri(view, shell::page_url(asset_path).c_str());
}

// Gives null for an unknown label. The pointer leads into the list itself and is meant for use at
// once.
const WebWindow* ShellWindows::find(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window.label == label) return &window;
    }
    return nullptr;
}

// open makes a new content manager for each view, so a manager belongs to one window at most.
const WebWindow* ShellWindows::of_manager(WebKitUserContentManager* manager) const {
    for (const auto& window : windows_) {
        if (webkit_web_view_get_user_content_manager(window.view) == manager) return &window;
    }
    return nullptr;
}

const WebWindow* ShellWindows::of_view(WebKitWebView* view) const {
    for (const auto& window : windows_) {
        if (window.view == view) return &window;
    }
    return nullptr;
}

void ShellWindows::show_main() {
    auto* main = find(config::main_window.label);
    if (main == nullptr) return;
    // The three calls cover different states: show undoes a hide, deiconify undoes a minimise, and
    // present raises the window and asks for the focus.
    gtk_widget_show(main->window);
    gtk_window_deiconify(GTK_WINDOW(main->window));
    gtk_window_present(GTK_WINDOW(main->window));
}

void ShellWindows::hide_main() {
    if (auto* main = find(config::main_window.label)) gtk_widget_hide(main->window);
}

bool ShellWindows::main_visible() const {
    auto* main = find(config::main_window.label);
    // This reads GTK's visible flag, so a window that is minimised or covered by others still
    // counts as visible.
    return main != nullptr && gtk_widget_get_visible(main->window);
}

void ShellWindows::set_main_title(std::string_view title) {
    if (auto* main = find(config::main_window.label)) {
        // The copy gives GTK the terminating null that a string_view does not promise.
        gtk_window_set_title(GTK_WINDOW(main->window), std::string(title).c_str());
    }
}

void ShellWindows::run_in_every_page(const std::string& script) const {
    for (const auto& window : windows_) {
        // The length -1 means that the script ends at its first null character. No callback is
        // passed, so results and script errors are dropped.
        webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
}

// A page whose web process ended under it (a crash, a kill for memory)
// is loaded again, within a budget per window (shell/page_recovery.hpp);
// past that the window shows a plain message instead of a blank page.
void ShellWindows::watch_web_process(WebKitWebView* view) {
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* ended, WebKitWebProcessTerminationReason reason, gpointer self) {
                         static_cast<ShellWindows*>(self)->on_web_process_ended(ended, reason);
                     }),
                     this);
}

void ShellWindows::on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason) {
    const WebWindow* window = of_view(view);
    // The view's window may have been closed already; then there is nothing to reload.
    if (window == nullptr) return;
    // The last case covers each remaining reason, which in WebKit is an end asked for through its
    // API.
    std::string_view why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "it crashed"
                           : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it exceeded its memory limit"
                                                                                : "it was ended by the program";
    // The first failure under a label creates its budget. Budgets are keyed by label and are not
    // erased when a window closes, so a window reopened under the same label goes on with what is
    // left.
    if (reload_budgets_[window->label].take(shell::ReloadBudget::Clock::now())) {
        vantro_core::log::error(log_target, "the web process of the window {} ended ({}): loading its page again",
                                window->label, why);
        webkit_web_view_reload(view);
        return;
    }
    vantro_core::log::error(log_target,
                            "the web process of the window {} ended ({}) after {} reloads within {} s: its page "
                            "is not loaded again",
                            window->label, why, shell::ReloadBudget::default_reloads,
                            shell::ReloadBudget::default_window.count());
    show_page_failed(*window);
}

// The message in place of the view. The view is kept (unparented) for the
// life of the process: events and answers still find it.
void ShellWindows::show_page_failed(const WebWindow& window) {
    // If the view is no longer the window's child, the message already stands there, and a second
    // failure changes nothing.
    if (gtk_bin_get_child(GTK_BIN(window.window)) != GTK_WIDGET(window.view)) return;
    // The container may hold the last reference, and removing the view would then destroy it while
    // the list still points to it. The extra reference must therefore be taken first.
    g_object_ref(window.view);
    gtk_container_remove(GTK_CONTAINER(window.window), GTK_WIDGET(window.view));
    GtkWidget* message = gtk_label_new(std::string(shell::page_failed_text(interface_language_)).c_str());
    gtk_widget_set_name(message, "page-failed");
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_justify(GTK_LABEL(message), GTK_JUSTIFY_CENTER);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 48);
    // A GtkWindow holds a single child, so this works only after the view was removed.
    gtk_container_add(GTK_CONTAINER(window.window), message);
    // Only the label is shown, not the window: a hidden main window stays hidden and has the
    // message when it is next opened.
    gtk_widget_show(message);
}

void ShellWindows::set_window_icon(GtkWidget* window) {
    const auto& png = icon_png_;
    if (png.empty()) return;
    // The stream reads the bytes of icon_png_ in place, without a copy or a free function.
    // Decoding ends before this method returns, so the member outlives that use.
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_stream(stream, nullptr, &error);
    g_object_unref(stream);
    // An image that cannot be decoded costs the window its icon but does not stop open.
    if (icon == nullptr) {
        vantro_core::log::error("app_lib", fmt::runtime(config::default_window_icon_error), take_message(error));
        return;
    }
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    // The window keeps its own reference to the icon.
    g_object_unref(icon);
}

}  // namespace app_lib::platform
