// The tray icon "main" (an ayatana app indicator) with its two items, "open"
// and "quit", in the interface language; the same two are the application's
// actions "app.open" and "app.quit" on the session bus. Main thread.
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace app_lib::platform {

class ShellTray {
public:
    // `icon_png`: the icon's PNG (empty when none could be loaded);
    // `open`: what "open" does (shows the main window).
    ShellTray(std::string icon_png, std::function<void()> open);
    ShellTray(const ShellTray&) = delete;
    ShellTray& operator=(const ShellTray&) = delete;

    // Adds "open" and "quit" to the application's actions.
    void add_actions(GtkApplication* app);

    // Creates the icon once, then (and on later calls) sets its menu in
    // `language`.
    [[nodiscard]] std::expected<void, std::string> create(std::string_view language);
    // A new menu in `language`; fails while the icon does not exist, leaving
    // things as they were.
    [[nodiscard]] std::expected<void, std::string> refresh_menu(std::string_view language);

private:
    static void quit();
    std::filesystem::path write_icon() const;

    std::string icon_png_;
    std::function<void()> open_;
    AppIndicator* indicator_ = nullptr;
};

}  // namespace app_lib::platform
