/*
 * Passes the set-up hook's requests on to the AppHandle and adds what comes from the database: the
 * interface language and the folders the page may read. manage supplies the states for this;
 * create_tray also works before it, with the system's language alone.
 */
#include "app/shell/app_shell_host.hpp"

#include "app/shell/page_rules.hpp"
#include "core/db/schema/db.hpp"

#include <string>

namespace app_lib::shell {

vantro_core::SharedEventSink AppShellHost::event_sink() { return app_.event_sink(); }

std::expected<bool, std::string> AppShellHost::enable_autostart() { return app_.register_desktop_entries(); }

void AppShellHost::manage(std::shared_ptr<SharedStates> states) {
    states_ = std::move(states);
    // Without a configured root the path stays empty, while the app storage folder is set either
    // way.
    auto download_root = vantro_core::db::get_local_storage_root(states_->dao.conn);
    app_.set_page_file_roots({.app_storage = states_->dao.app_storage_dir(),
                              .download_root = download_root ? std::filesystem::path(*download_root) : ""});
}

// The aliasing constructor pairs an empty owner with the address, so get() is non-null but
// releasing the pointer deletes nothing.
std::shared_ptr<updater::UpdateHost> AppShellHost::update_host() {
    // The shell lives until the process exits: nothing to own.
    return std::shared_ptr<updater::UpdateHost>(std::shared_ptr<void>(), &app_.update_host());
}

std::expected<void, std::string> AppShellHost::create_tray() {
    std::string language(language_from_system(app_.system_language()));
    if (states_) {
        if (auto stored = states_->dao.get_language()) language = *stored;
    }
    return app_.create_tray(language);
}

// AppHandle's call returns void, so success here means only that the request was passed on.
std::expected<void, std::string> AppShellHost::set_main_window_title(std::string_view title) {
    app_.set_main_window_title(title);
    return {};
}

std::expected<void, std::string> AppShellHost::show_main_window() {
    app_.show_main_window();
    return {};
}

}  // namespace app_lib::shell
