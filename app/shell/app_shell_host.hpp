// The set-up hook's view of the running desktop shell (ShellHost) over the
// platform's AppHandle. Main thread, like the set-up hook that calls it; the
// AppHandle must outlive it (the shell lives until the process exits).
#pragma once

#include "app/lib/shell_host.hpp"
#include "app/shell/app_handle.hpp"

namespace app_lib::shell {

class AppShellHost final : public ShellHost {
public:
    explicit AppShellHost(AppHandle& app) : app_(app) {}

    [[nodiscard]] vantro_core::SharedEventSink event_sink() override;
    // Installs both desktop entries of an installed program: the vantro: URL
    // handler and the start-at-login entry (with "--hidden").
    [[nodiscard]] std::expected<bool, std::string> enable_autostart() override;
    // The local-file scheme serves the database's app storage folder and the
    // download root from here on.
    void manage(std::shared_ptr<SharedStates> states) override;
    [[nodiscard]] std::shared_ptr<updater::UpdateHost> update_host() override;
    // The tray in the stored interface language (else the system's).
    [[nodiscard]] std::expected<void, std::string> create_tray() override;
    [[nodiscard]] std::expected<void, std::string> set_main_window_title(std::string_view title) override;
    [[nodiscard]] std::expected<void, std::string> show_main_window() override;

private:
    AppHandle& app_;
    std::shared_ptr<SharedStates> states_;
};

}  // namespace app_lib::shell
