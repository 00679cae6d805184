// The tray icon "main" (an ayatana app indicator) with its two items, "open"
// and "quit", in the interface language; the same two are the application's
// actions "app.open" and "app.quit" on the session bus. Main thread.
//
// The indicator exports the icon on the session bus and registers it with the
// desktop's tray host (the owner of org.kde.StatusNotifierWatcher), but its
// registration can be lost: it watches the host's name and asks for its own
// session-bus connection at the same time, and when the host's name is
// reported first it builds nothing and never registers (it logs
// "g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"),
// which a loaded machine makes likely. So the tray registers the icon itself
// on the program's own connection: once a host is there and the icon and its
// menu answer on the bus, and again whenever a host appears later (a desktop
// whose tray host starts after the program, or restarts).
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
    ~ShellTray();
    ShellTray(const ShellTray&) = delete;
    ShellTray& operator=(const ShellTray&) = delete;

    // Adds "open" and "quit" to the application's actions.
    void add_actions(GtkApplication* app);

    // Creates the icon once, then (and on later calls) sets its menu in
    // `language`. `bus`: the program's session-bus connection, on which the
    // icon is registered with each tray host that appears (null when the
    // program has none: a Warn line, and no tray host can show the icon).
    [[nodiscard]] std::expected<void, std::string> create(std::string_view language, GDBusConnection* bus);
    // A new menu in `language`; fails while the icon does not exist, leaving
    // things as they were.
    [[nodiscard]] std::expected<void, std::string> refresh_menu(std::string_view language);

private:
    struct Attempt;

    static void quit();
    std::filesystem::path write_icon() const;
    void watch_tray_hosts(GDBusConnection* bus);
    void host_appeared(std::string owner);
    void host_vanished();
    // The registration with the current host, in steps that each wait for
    // an answer on the bus (an Attempt of a host that has gone is dropped).
    void check_exported(Attempt* attempt);
    void check_menu_exported(Attempt* attempt, std::string menu_path);
    void register_with_host(Attempt* attempt);
    void try_again_later(Attempt* attempt);

    std::string icon_png_;
    std::function<void()> open_;
    AppIndicator* indicator_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint host_watch_ = 0;
    // The tray host's unique name while one is there, and which one it is
    // (each appearance counts up, so an answer for an earlier one is dropped).
    std::string host_;
    unsigned host_generation_ = 0;
    bool told_no_host_ = false;
};

}  // namespace app_lib::platform
