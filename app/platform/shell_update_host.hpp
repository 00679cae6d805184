// The updater's view of the running shell (updater::UpdateHost): the
// program's own file and arguments, the main window's visibility read on the
// main loop, and the hand-over to a new program.
#pragma once

#include "app/updater/updater.hpp"

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

namespace app_lib::platform {

class ShellUpdateHost final : public updater::UpdateHost {
public:
    // `main_window_visible` is asked on the main thread; `bus` gives the
    // application's session-bus connection (null when it has none).
    ShellUpdateHost(std::vector<std::string> arguments, std::function<bool()> main_window_visible,
                    std::function<GDBusConnection*()> bus);

    std::filesystem::path executable() const override;
    std::vector<std::string> arguments() const override { return arguments_; }
    // Any thread: a call off the main thread waits for the main loop's answer.
    std::expected<bool, std::string> main_window_visible() override;
    void stop_sync_engine() override;
    void release_bus_name() override;
    std::expected<void, std::string> start_program(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args) override;
    void exit_process() override;

private:
    std::vector<std::string> arguments_;
    std::function<bool()> main_window_visible_;
    std::function<GDBusConnection*()> bus_;
};

}  // namespace app_lib::platform
