/*
 * Starts the desktop program. run installs the crash hooks, stores the arguments, refuses an
 * unusable --config path, builds the app context on a thread of its own, checks for a display and
 * hands over to platform::run_shell. The stored arguments are shared: the config_path_arg without
 * parameters finds nothing until run has filled them. Failures before the hand-over print to
 * stderr and return 2 for the path, 101 for the context, 1 for the thread or the display.
 */
#include "app/shell/run.hpp"

#include "app/logs/log_files.hpp"
#include "app/paths/app_paths.hpp"
#include "app/platform/gtk_shell.hpp"
#include "app/shell/page_rules.hpp"
#include "core/base/log.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#if VANTRO_HAVE_SETUP_HOOK
#include "app/setup/setup.hpp"
#endif

namespace app_lib {
namespace {

constexpr std::string_view log_target = "app_lib";
constexpr std::size_t config_thread_stack = 8'388'608;

std::vector<std::string>& process_arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

std::terminate_handler previous_terminate = nullptr;
constexpr std::array<int, 5> fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Slot i keeps the action found for fatal_signals[i]; on_fatal_signal puts it back by the same
// index.
struct sigaction previous_actions[fatal_signals.size()];

void on_terminate() {
    std::string what = "terminate called without an active exception";
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what = fmt::format("terminate called after throwing an exception: {}", e.what());
        } catch (...) {
            what = "terminate called after throwing a non-standard exception";
        }
    }
    // Logged and flushed before the earlier handler is called, because that one normally ends the
    // process.
    vantro_core::log::error(log_target, "{}", what);
    vantro_core::log::flush();
    if (previous_terminate != nullptr) previous_terminate();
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
    // With the earlier action back in place, the signal raised next goes to it and not to this
    // function again.
    if (index < fatal_signals.size()) sigaction(signal_number, &previous_actions[index], nullptr);
    raise(signal_number);
}

// Lives on run's stack and is written by the thread; run reads it only after pthread_join, so it
// needs no lock.
struct ConfigThread {
    std::optional<platform::AppContext> context;
    bool panicked = false;
};

void* build_context_thread(void* arg) {
    auto* state = static_cast<ConfigThread*>(arg);
    try {
        state->context = platform::build_app_context();
    } catch (...) {
        // An exception leaving a thread's start function would end the process through
        // std::terminate; as a flag it becomes exit code 101 in run.
        state->panicked = true;
    }
    return nullptr;
}

}  // namespace

void install_panic_hook() {
    static std::once_flag once;
    // A second pass would save on_terminate as its own predecessor, and the handler would then
    // call itself without end.
    std::call_once(once, [] {
        previous_terminate = std::set_terminate(on_terminate);
        for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
            struct sigaction action {};
            action.sa_handler = on_fatal_signal;
            sigemptyset(&action.sa_mask);
            // SA_RESETHAND sends a second fault of the same signal to the default action;
            // SA_NODEFER leaves the signal unblocked in its handler, so the raise there takes
            // effect at once.
            action.sa_flags = SA_RESETHAND | SA_NODEFER;
            sigaction(fatal_signals[i], &action, &previous_actions[i]);
        }
    });
}

std::optional<std::filesystem::path> config_path_arg(std::span<const std::string> arguments) {
    constexpr std::string_view option = "--config";
    // The first --config decides; as the last argument, without a value, it counts as absent.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == option) {
            if (i + 1 < arguments.size()) return std::filesystem::path(arguments[i + 1]);
            return std::nullopt;
        }
        // The option has 8 characters, so index 8 must be '='; "--configs=x" has 's' there and is
        // passed over. "--config=" gives an empty path, not nullopt, and run refuses it.
        if (argument.size() >= option.size() + 1 && argument.starts_with(option) && argument[option.size()] == '=') {
            return std::filesystem::path(std::string(argument.substr(option.size() + 1)));
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> config_path_arg() { return config_path_arg(process_arguments()); }

bool usable_config_path(const std::filesystem::path& path) {
    // "/tmp/" has an empty file name and is refused, "/tmp/app.db" passes. Whether the file exists
    // is not looked at.
    return !path.empty() && path.has_filename() && path != path.root_path();
}

int run(int argc, char** argv) {
    install_panic_hook();
    // Skips the program's name; with argc 0 the offset is 0 too, giving an empty range.
    process_arguments().assign(argv + (argc > 0 ? 1 : 0), argv + argc);

    if (auto path = config_path_arg(); path && !usable_config_path(*path)) {
        std::fprintf(stderr, "vantro: --config needs the path of a database file, not \"%s\"\n", path->c_str());
        return 2;
    }

    ConfigThread state;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, config_thread_stack);
    pthread_t thread;
    int created = pthread_create(&thread, &attributes, build_context_thread, &state);
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 1;
    }
    pthread_setname_np(thread, "vantro-config");
    pthread_join(thread, nullptr);
    if (state.panicked || !state.context) {
        std::fprintf(stderr, "vantro: the compiled-in configuration panicked during creation\n");
        return 101;
    }

    if (!platform::open_display()) {
        std::fprintf(stderr,
                     "vantro: no graphical display could be opened (DISPLAY or WAYLAND_DISPLAY); "
                     "the desktop program needs one\n");
        return 1;
    }

    // The first instance only: the log files, then the set-up hook.
    platform::SetupHook hook = [](AppHandle& app) -> std::expected<void, std::string> {
        auto folder = paths::log_folder();
        auto installed = folder ? logs::install_log_files(*folder) : std::expected<void, std::string>(
                                                                         std::unexpected(folder.error()));
        // Missing log files are reported but do not stop the start.
        if (!installed) std::fprintf(stderr, "vantro: no log files: %s\n", installed.error().c_str());
#if VANTRO_HAVE_SETUP_HOOK
        return app_lib::setup(app);
#else
        // Until the set-up hook is part of the build: the window and the tray only.
        if (auto tray = app.create_tray(shell::language_from_system(app.system_language())); !tray) return tray;
        bool hidden = false;
        // Only an exact "--hidden" keeps the window shut; a failed tray has ended the hook before
        // this point.
        for (const auto& argument : app.launch_arguments()) hidden = hidden || argument == "--hidden";
        if (!hidden) app.show_main_window();
        return {};
#endif
    };
    return platform::run_shell(std::move(*state.context), process_arguments(), std::move(hook));
}

}  // namespace app_lib
