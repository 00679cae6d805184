// The shell's windows: the web context they share, and each window with its
// page view ("main" first, hidden; others opened by label). Closing "main"
// only hides it. Navigation stays on the page's origin; a page whose web
// process ends is loaded again within a budget per window, past which the
// window shows a message in the interface language. Main thread, except
// where a method says otherwise.
#pragma once

#include "app/platform/gtk_support.hpp"
#include "app/shell/page_recovery.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::platform {

class ShellWindows {
public:
    struct Hooks {
        // A new view's content manager, before the view exists.
        std::function<void(WebKitUserContentManager*)> content_made;
        // A new window and its view, before the page loads.
        std::function<void(GtkWidget* window, GtkWidget* view)> view_made;
    };
    // `icon_png`: every window's icon (empty: none).
    ShellWindows(std::string icon_png, Hooks hooks);
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // Makes the web context of every view, its data in the program's data
    // folder, for windows of `app`. Once, at the application's start-up.
    [[nodiscard]] WebKitWebContext* start(GtkApplication* app);

    // A new window `label` on the embedded page's path `asset_path`; the
    // label must not be in use.
    void open(std::string_view label, std::string_view asset_path);

    [[nodiscard]] const WebWindow* find(std::string_view label) const;
    [[nodiscard]] const WebWindow* of_manager(WebKitUserContentManager* manager) const;
    [[nodiscard]] const WebWindow* of_view(WebKitWebView* view) const;

    void show_main();
    void hide_main();
    [[nodiscard]] bool main_visible() const;
    void set_main_title(std::string_view title);

    // Runs `script` in the page of every window.
    void run_in_every_page(const std::string& script) const;

    // The language of the message that replaces a page that keeps failing.
    void set_interface_language(std::string_view language) { interface_language_ = std::string(language); }

private:
    void on_automation_started(WebKitAutomationSession* session);
    void watch_web_process(WebKitWebView* view);
    void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
    void show_page_failed(const WebWindow& window);
    void set_window_icon(GtkWidget* window);

    std::string icon_png_;
    Hooks hooks_;
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::vector<WebWindow> windows_;
    std::map<std::string, shell::ReloadBudget, std::less<>> reload_budgets_;
    std::string interface_language_;
};

}  // namespace app_lib::platform
