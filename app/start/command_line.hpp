// The program's two command-line options.
//
//   --hidden           anywhere among the arguments: start with the main
//                      window hidden (start at login, and the relaunch after an
//                      update of a program that sat in the tray).
//   --config <path>    the database file to use instead of the default one;
//   --config=<path>    init.sql is then looked for next to it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace app_lib {

// The database file override among `arguments` (the program path first,
// skipped): config_path_arg of app/start/run.hpp over the rest.
[[nodiscard]] std::optional<std::string> config_override(std::span<const std::string> arguments);

// True when one of `arguments`, the program path included, is exactly "--hidden".
[[nodiscard]] bool started_hidden(std::span<const std::string> arguments);

}  // namespace app_lib
