// The running back end: what the set-up hook (app/start/setup.hpp) started,
// and the quit path that ends it. The shell's tray, its session handling and
// the updater's restart end the program through here without knowing how it
// was started.
//
// The process keeps one back end at most (the engine's handle among it)
// until stop_backend() or quit(): no static destructor owns it, so none can
// run while the engine's threads live. Log lines have target app_lib.
#pragma once

#include "app/lib/shared_states.hpp"
#include "app/runtime/timer_scope.hpp"
#include "core/client/client.hpp"
#include "core/file/lock_file.hpp"
#include "core/sync/engine/engine.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace app_lib {

// What one set-up started.
struct Backend {
    // The database's locks (app/start/setup.cpp), let go last; none where the
    // file system could not lock.
    std::vector<vantro_core::file::LockFile> database_locks;
    std::shared_ptr<SharedStates> states;
    // Raised at stop: ends the requests of the shared Client.
    std::shared_ptr<vantro_core::client::RequestCancel> cancel;
    // The periodic tasks' timers.
    std::shared_ptr<runtime::TimerScope> timers;
    std::optional<vantro_core::SyncEngine> engine;

    void stop();
};

// Whether a back end is running (published and not yet stopped).
[[nodiscard]] bool backend_running();

// Makes `backend` the running one; the process keeps it until stop_backend().
void publish_backend(std::unique_ptr<Backend> backend);

// The shared states of the running backend; none before setup and after stop.
[[nodiscard]] std::shared_ptr<SharedStates> shared_states();

// Has the running backend's sync engine ask the service for news at once,
// ending a back-off of failed polls (SyncEngine::poll_now): the network came
// back. Returns at once; any thread; nothing when no backend runs.
void poll_now();

// Stops what setup started: drops the periodic tasks' pending passes, stops
// the sync engine and waits for its thread and polling task (about a second
// at most, even while the service hangs), ends the requests that the shared
// Client has under way, and releases the shared states. Requests and jobs
// already running elsewhere keep their own references. Any thread but the
// engine's; does nothing when no backend runs. Returns once the engine is
// stopped.
void stop_backend();

// The quit path's whole wait for the backend and the runtime.
inline constexpr std::chrono::seconds quit_grace{1};

// The quit path (the tray's "quit", SIGTERM, a finished update): asks the
// backend to stop (stop_backend() on a thread of its own) and shuts the
// program's runtime down, waiting for both at most quit_grace in all; then
// the logs and standard streams are flushed and the process ends with
// `exit_code` without running static destructors, which threads that did
// not end in time could still be using. A sync step blocked in a read does
// not hold the exit: the database is transactional, so what the step had not
// committed is done again at the next start.
[[noreturn]] void quit(int exit_code);

}  // namespace app_lib
