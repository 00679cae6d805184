#include "app/platform/shell_tray.hpp"

#include "app/config/app_config.hpp"
#include "app/lib/backend.hpp"
#include "app/paths/app_paths.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"

#include <fstream>
#include <memory>

namespace app_lib::platform {
namespace {

constexpr std::string_view tray_log_target = "app_lib::tray";
constexpr const char* host_name = "org.kde.StatusNotifierWatcher";
constexpr const char* host_path = "/StatusNotifierWatcher";
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
// Where the indicator exports an icon: a fixed prefix and the icon's id.
constexpr std::string_view item_path_prefix = "/org/ayatana/NotificationItem/";
// How many turns through GIO's worker pool the registration waits for the
// icon and its menu to answer on the bus before it gives up. Each turn queues
// behind the indicator's own (earlier) session-bus requests, so a turn or two
// finds them done; the bound only keeps an indicator that never exports from
// being asked for ever.
constexpr int export_turns = 1000;

std::string item_path() { return std::string(item_path_prefix) + std::string(config::tray_id); }

// A property of one of the program's own objects, asked over the bus as a
// tray host asks it; `done` gets the reply (null when nothing answers there).
void ask_own_property(GDBusConnection* bus, const std::string& path, const char* interface, const char* property,
                      GAsyncReadyCallback done, gpointer data) {
    g_dbus_connection_call(bus, g_dbus_connection_get_unique_name(bus), path.c_str(), "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, done, data);
}

}  // namespace

// One registration with one tray host. Owned by the step whose answer it
// waits for; dropped once the host it was for has gone or been replaced.
struct ShellTray::Attempt {
    ShellTray* tray;
    unsigned generation;
    int turns = 0;

    [[nodiscard]] bool current() const { return generation == tray->host_generation_ && !tray->host_.empty(); }

    // Deletes an attempt whose host has gone or been replaced; answers
    // whether it did.
    [[nodiscard]] static bool dropped(Attempt* attempt) {
        if (attempt->current()) return false;
        delete attempt;
        return true;
    }
};

ShellTray::ShellTray(std::string icon_png, std::function<void()> open)
    : icon_png_(std::move(icon_png)), open_(std::move(open)) {}

ShellTray::~ShellTray() {
    if (host_watch_ != 0) g_bus_unwatch_name(host_watch_);
}

void ShellTray::add_actions(GtkApplication* app) {
    auto add = [app, this](const char* name, void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(activate), this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
    };
    add(
        "open", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<ShellTray*>(self)->open_(); });
    add(
        "quit", +[](GSimpleAction*, GVariant*, gpointer) { quit(); });
}

std::expected<void, std::string> ShellTray::create(std::string_view language, GDBusConnection* bus) {
    if (indicator_ != nullptr) return refresh_menu(language);
    auto icon = write_icon();
    indicator_ = app_indicator_new(std::string(config::tray_id).c_str(), icon.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return std::unexpected("the tray icon could not be created");
    app_indicator_set_title(indicator_, std::string(config::product_name).c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    auto menu = refresh_menu(language);
    // After the indicator's own session-bus requests, which the registration
    // then waits behind.
    if (menu) watch_tray_hosts(bus);
    return menu;
}

std::expected<void, std::string> ShellTray::refresh_menu(std::string_view language) {
    if (indicator_ == nullptr) return std::unexpected("the tray icon \"main\" does not exist");
    auto labels = shell::tray_labels(language);
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open = gtk_menu_item_new_with_label(std::string(labels.open).c_str());
    GtkWidget* quit_item = gtk_menu_item_new_with_label(std::string(labels.quit).c_str());
    gtk_widget_set_name(open, "open");
    gtk_widget_set_name(quit_item, "quit");
    g_signal_connect(open, "activate",
                     G_CALLBACK(+[](GtkMenuItem*, gpointer self) { static_cast<ShellTray*>(self)->open_(); }), this);
    g_signal_connect(quit_item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { quit(); }), nullptr);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit_item);
    gtk_widget_show_all(menu);
    // The old target item goes with the old menu.
    app_indicator_set_secondary_activate_target(indicator_, nullptr);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // Indicator hosts give no left-click activation; most send the
    // secondary activation (middle click) to this item instead.
    app_indicator_set_secondary_activate_target(indicator_, open);
    return {};
}

void ShellTray::watch_tray_hosts(GDBusConnection* bus) {
    if (bus == nullptr) {
        vantro_core::log::warn(tray_log_target, "no session bus: no tray host can show the tray icon");
        return;
    }
    bus_ = bus;
    host_watch_ = g_bus_watch_name_on_connection(
        bus, host_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
            static_cast<ShellTray*>(self)->host_appeared(owner);
        },
        +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<ShellTray*>(self)->host_vanished(); }, this,
        nullptr);
}

void ShellTray::host_appeared(std::string owner) {
    host_ = std::move(owner);
    ++host_generation_;
    told_no_host_ = false;
    check_exported(new Attempt{this, host_generation_});
}

void ShellTray::host_vanished() {
    host_.clear();
    ++host_generation_;
    if (told_no_host_) return;
    told_no_host_ = true;
    vantro_core::log::warn(tray_log_target,
                           "no tray host on the session bus (nothing owns {}): the tray icon shows once one starts",
                           host_name);
}

void ShellTray::check_exported(Attempt* attempt) {
    if (Attempt::dropped(attempt)) return;
    ask_own_property(
        bus_, item_path(), item_interface, "Menu",
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            auto* step = static_cast<Attempt*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
            if (reply == nullptr) return step->tray->try_again_later(step);
            GVariant* menu = nullptr;
            g_variant_get(reply, "(v)", &menu);
            std::string menu_path =
                g_variant_is_of_type(menu, G_VARIANT_TYPE_OBJECT_PATH) ? g_variant_get_string(menu, nullptr) : "/";
            g_variant_unref(menu);
            g_variant_unref(reply);
            // "/" until the indicator has its menu's server.
            if (menu_path == "/") return step->tray->try_again_later(step);
            step->tray->check_menu_exported(step, std::move(menu_path));
        },
        attempt);
}

void ShellTray::check_menu_exported(Attempt* attempt, std::string menu_path) {
    if (Attempt::dropped(attempt)) return;
    // A host reads the menu as soon as the icon is registered.
    ask_own_property(
        bus_, menu_path, menu_interface, "Version",
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            auto* step = static_cast<Attempt*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
            if (reply == nullptr) return step->tray->try_again_later(step);
            g_variant_unref(reply);
            step->tray->register_with_host(step);
        },
        attempt);
}

void ShellTray::register_with_host(Attempt* attempt) {
    if (Attempt::dropped(attempt)) return;
    // The same registration the indicator makes when it wins its race: the
    // icon's path, from the connection that exports it. A host keeps a set of
    // icons, so both arriving is harmless.
    g_dbus_connection_call(
        bus_, host_.c_str(), host_path, host_name, "RegisterStatusNotifierItem",
        g_variant_new("(s)", item_path().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        +[](GObject* bus, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Attempt> step(static_cast<Attempt*>(data));
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (reply != nullptr) g_variant_unref(reply);
            if (!step->current()) {
                if (error != nullptr) g_error_free(error);
                return;
            }
            if (reply == nullptr) {
                vantro_core::log::warn(tray_log_target, "the tray host refused the tray icon: {}", take_message(error));
            } else {
                vantro_core::log::info(tray_log_target, "the tray icon is registered with the tray host {}",
                                       step->tray->host_);
            }
        },
        attempt);
}

void ShellTray::try_again_later(Attempt* attempt) {
    if (Attempt::dropped(attempt)) return;
    if (++attempt->turns > export_turns) {
        vantro_core::log::warn(tray_log_target,
                               "the tray icon never answered on the session bus: no tray host can show it");
        delete attempt;
        return;
    }
    // One turn through GIO's worker pool, behind the indicator's requests.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            GDBusConnection* bus = g_bus_get_finish(result, nullptr);
            if (bus != nullptr) g_object_unref(bus);
            auto* step = static_cast<Attempt*>(data);
            step->tray->check_exported(step);
        },
        attempt);
}

void ShellTray::quit() {
    vantro_core::log::info("app_lib::tray", "quit chosen from the tray");
    app_lib::quit(0);
}

std::filesystem::path ShellTray::write_icon() const {
    auto folder = data_folder_or_tmp() / "icons";
    if (!paths::create_private_folder(folder)) return {};
    auto file = folder / "tray-32x32.png";
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << icon_png_;
    return file;
}

}  // namespace app_lib::platform
