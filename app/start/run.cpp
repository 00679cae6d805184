/*
 * Starts the program: run installs the crash handlers first, then checks the --config value,
 * builds the configuration on its own thread, opens the display and gives the shell a set-up hook.
 * The arguments without the program path live in one static list, which run must fill before
 * config_path_arg() without parameters can find anything. The crash handlers log and flush, then
 * pass control to the handlers saved when they were installed.
 */
#include "app/start/run.hpp"

#include "app/commands/registry.hpp"
#include "app/logs/log_files.hpp"
#include "app/paths/app_paths.hpp"
#include "app/platform/gtk_shell.hpp"
#include "app/shell/app_shell_host.hpp"
#include "app/start/config_thread.hpp"
#include "app/start/memory.hpp"
#include "app/start/setup.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"

#include <fmt/format.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace app_lib {
namespace {

constexpr std::string_view log_target = "app_lib";

// Made on first use, so the order of static initialisation does not matter; empty until run fills
// it.
std::vector<std::string>& process_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::terminate_handler previous_terminate = nullptr;
constexpr std::array<int, 5> fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Slot i holds the action replaced for fatal_signals[i], so the two arrays must keep the same
// order.
struct sigaction previous_actions[fatal_signals.size()];

void on_terminate() {
    std::string what = "terminate called without an active exception";
    // Null when terminate was called with no exception in flight. Rethrowing is how the handler
    // gets at the type and its text.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = fmt::format("terminate called after throwing an exception: {}", e.what());
        } catch (...) {
            what = "terminate called after throwing a non-standard exception";
        }
    }
    vantro_core::log::error(log_target, "{}", vantro_core::text::log_safe(what));
    vantro_core::log::flush();
    if (previous_terminate != nullptr) previous_terminate();
    // A terminate handler must not return, so this covers a previous handler that does, or none at
    // all.
    std::abort();
}

void on_fatal_signal(int signal_number) {
    std::size_t index = 0;
    while (index < fatal_signals.size() && fatal_signals[index] != signal_number) ++index;
    // Not async-signal-safe, but the process is ending and this record is the
    // only trace of why; a second fault inside falls through to the default.
    static thread_local bool inside = false;
    if (!inside) {
        inside = true;
        vantro_core::log::error(log_target, "fatal signal {} ({})", signal_number, strsignal(signal_number));
        vantro_core::log::flush();
    }
    // Puts the earlier action back before raising, so that the same signal now reaches the
    // previous handler or the default one.
    if (index < fatal_signals.size()) sigaction(signal_number, &previous_actions[index], nullptr);
    raise(signal_number);
}

}  // namespace

void install_panic_hook() {
    static std::once_flag once;
    // A second installation would save on_terminate as its own predecessor, and the handler would
    // then call itself without end.
    std::call_once(once, [] {
        previous_terminate = std::set_terminate(on_terminate);
        for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            // SA_RESETHAND restores the default action on entry, so a second fault of the same
            // kind ends the process. SA_NODEFER leaves the signal unblocked inside the handler, so
            // the raise there takes effect at once.
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigaction(fatal_signals[i], &action, &previous_actions[i]);
        }
    });
}

std::optional<std::filesystem::path> config_path_arg(std::span<const std::string> arguments) {
    constexpr std::string_view option = "--config";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == option) {
            if (i + 1 < arguments.size()) return std::filesystem::path(arguments[i + 1]);
            return std::nullopt;
        }
        // The option has 8 characters, so in "--config=a=b" index 8 is '=' and the value is "a=b";
        // "--configx=/tmp/a.db" has 'x' there and is passed over. The size test keeps that index
        // in range.
        if (argument.size() >= option.size() + 1 && argument.starts_with(option) && argument[option.size()] == '=') {
            return std::filesystem::path(std::string(argument.substr(option.size() + 1)));
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> config_path_arg() { return config_path_arg(process_arguments()); }

bool usable_config_path(const std::filesystem::path& path) {
    // A trailing slash leaves no file name, so "/tmp/" is refused while a bare "a.db" passes.
    return !path.empty() && path.has_filename() && path != path.root_path();
}

int run(int argc, char** argv) {
    install_panic_hook();
    keep_freed_photo_memory();
    // argc may be 0, and skipping an entry then would put the start of the range past its end.
    process_arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Checked before anything is built or a display is opened, so a bad value ends the start with
    // status 2 and no other work done.
    if (auto path = config_path_arg(); path && !usable_config_path(*path)) {
        std::fprintf(stderr, "vantro: --config needs the path of a database file, not \"%s\"\n", path->c_str());
        return 2;
    }

    // A throw while building ends the process there (exit code 101).
    auto context = build_on_config_thread<platform::AppContext>(platform::build_app_context);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 1;
    }
    // The page's commands take the states that setup hands to the host
    // (shared_states() is that same registration, readable from any thread).
    // The dispatcher is kept for the life of the process, like the shell it
    // refers to.
    context->commands = [](AppHandle& app) -> CommandHandler {
        // The first call builds the dispatcher around its app and registers the commands before
        // any handler can use it; later calls return handlers over that same dispatcher.
        static commands::Dispatcher* dispatcher = [&app] {
            auto* made = new commands::Dispatcher(app, [] { return app_lib::shared_states(); },
                                                  commands::Spawner::app_runtime());
            commands::register_program_commands(*made);
            return made;
        }();
        return [](Invocation& invocation) { return dispatcher->dispatch(invocation); };
    };

    if (!platform::open_display()) {
        std::fprintf(stderr,
                     "vantro: no graphical display could be opened (DISPLAY or WAYLAND_DISPLAY); "
                     "the desktop program needs one\n");
        return 1;
    }

    // The first instance only: the log files, then the set-up hook.
    std::vector<std::string> all_arguments(argv, argv + argc);
    // Captures a copy of the list with the program path in it, because config_override skips the
    // first entry itself; run_shell below gets the list without it.
    platform::SetupHook hook = [all_arguments](AppHandle& app) -> std::expected<void, std::string> {
        auto folder = paths::log_folder();
        auto installed = folder ? logs::install_log_files(*folder) : std::expected<void, std::string>(
                                                                         std::unexpected(folder.error()));
        // Missing log files do not stop the start: the reason goes to standard error and set-up
        // carries on.
        if (!installed) std::fprintf(stderr, "vantro: no log files: %s\n", installed.error().c_str());
        // Kept for the life of the process, like the shell it refers to.
        static shell::AppShellHost* host = new shell::AppShellHost(app);
        return app_lib::setup(*host, SetupOptions{.arguments = all_arguments,
                                                  .os_language = app.system_language(),
                                                  .update_source = updater::UpdateSource::for_program()});
    };
    return platform::run_shell(std::move(*context), process_arguments(), std::move(hook));
}

}  // namespace app_lib
