// What the set-up hook needs of the desktop shell: the platform layer
// (app/platform/) implements it over GTK; tests implement it with recorders.
// The set-up hook calls it on the thread it runs on (the main thread in the
// program), each operation at most once, in the order of the declarations.
#pragma once

#include "app/lib/shared_states.hpp"
#include "app/updater/updater.hpp"
#include "core/base/event_sink.hpp"

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace app_lib {

class ShellHost {
public:
    virtual ~ShellHost() = default;

    // The sink that the Dao reports changes to: the event bridge to the page.
    // It must only queue (some callers hold the database lock), from any thread.
    [[nodiscard]] virtual vantro_core::SharedEventSink event_sink() = 0;

    // Registers the program to start at login with the launch argument
    // "--hidden" (and as the handler of vantro: links). False when the
    // program is not an installed one and nothing was registered. Fails with
    // a text for the log.
    [[nodiscard]] virtual std::expected<bool, std::string> enable_autostart() = 0;

    // Hands over the shared states, before the sync engine starts: the page's
    // commands and the tray take them from here.
    virtual void manage(std::shared_ptr<SharedStates> states) = 0;

    // What the update task needs of the shell (never null).
    [[nodiscard]] virtual std::shared_ptr<updater::UpdateHost> update_host() = 0;

    // Builds the tray icon "main" and its menu in the stored language.
    [[nodiscard]] virtual std::expected<void, std::string> create_tray() = 0;

    // The window "main": its title, and showing it (show only: no focus, no
    // unminimize).
    [[nodiscard]] virtual std::expected<void, std::string> set_main_window_title(std::string_view title) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> show_main_window() = 0;
};

}  // namespace app_lib
