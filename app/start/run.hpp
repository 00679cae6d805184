// The program's start: app_lib::run is all that main() does.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace app_lib {

// Installs the panic hook, builds the compiled-in configuration on a thread
// with an 8 MiB stack, then runs the shell (app/platform) with the set-up hook
// until the process exits. Returns the exit status: 0 for a second start that
// handed its arguments to the running program, non-zero when there is no
// display or start-up failed.
int run(int argc, char** argv);

// The database file named on the command line: "--config <path>" or
// "--config=<path>" (the first one; "--config" as the last argument names
// none). `arguments` excludes the program path. An empty value or "/" names no
// usable file: the error text names the option.
[[nodiscard]] std::optional<std::filesystem::path> config_path_arg(std::span<const std::string> arguments);
// The same over the process's own arguments (as given to run).
[[nodiscard]] std::optional<std::filesystem::path> config_path_arg();
// Whether a --config value can name the database file (it needs a folder).
[[nodiscard]] bool usable_config_path(const std::filesystem::path& path);

// The panic hook, once per process: std::terminate and the fatal signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) write one Error record of target
// "app_lib" and then run the handler that was in place before.
void install_panic_hook();

}  // namespace app_lib
