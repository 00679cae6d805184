#include "app/platform/shell_tray.hpp"

#include "app/config/app_config.hpp"
#include "app/lib/backend.hpp"
#include "app/paths/app_paths.hpp"
#include "app/platform/gtk_support.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"

#include <fstream>

namespace app_lib::platform {

ShellTray::ShellTray(std::string icon_png, std::function<void()> open)
    : icon_png_(std::move(icon_png)), open_(std::move(open)) {}

void ShellTray::add_actions(GtkApplication* app) {
    auto add = [app, this](const char* name, void (*activate)(GSimpleAction*, GVariant*, gpointer)) {
        GSimpleAction* action = g_simple_action_new(name, nullptr);
        g_signal_connect(action, "activate", G_CALLBACK(activate), this);
        g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
        g_object_unref(action);
    };
    add("open", +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<ShellTray*>(self)->open_(); });
    add("quit", +[](GSimpleAction*, GVariant*, gpointer) { quit(); });
}

std::expected<void, std::string> ShellTray::create(std::string_view language) {
    if (indicator_ != nullptr) return refresh_menu(language);
    auto icon = write_icon();
    indicator_ = app_indicator_new(std::string(config::tray_id).c_str(), icon.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (indicator_ == nullptr) return std::unexpected("the tray icon could not be created");
    app_indicator_set_title(indicator_, std::string(config::product_name).c_str());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return refresh_menu(language);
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
