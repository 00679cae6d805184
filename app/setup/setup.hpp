// The set-up hook: runs once on the main thread when the shell's event loop
// starts (opens the database, starts the sync engine and the background
// tasks, builds the tray, shows "main" unless "--hidden"). An error ends
// start-up: the shell prints it and the process exits non-zero.
#pragma once

#include "app/shell/app_handle.hpp"

#include <expected>
#include <string>

namespace app_lib {

[[nodiscard]] std::expected<void, std::string> setup(AppHandle& app);

}  // namespace app_lib
