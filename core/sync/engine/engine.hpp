// Starting and stopping the sync engine.
//
// start_sync starts the engine on one database: a thread named "vantro-sync"
// that runs the sync loop (core/sync/engine/sync_loop.hpp), and the notification
// polling task (core/sync/poll_server/poll_server.hpp), handed once to the
// caller's spawn function to run wherever the caller runs its background
// tasks. Both time themselves by the engine's clock. The Client is synchronous, so the thread
// blocks on its requests and sleeps on a condition variable: there is no
// asynchronous runtime under the engine.
//
// The engine keeps no per-process state: engines on different databases (each
// with its own Dao and Client) run side by side in one process. At most one
// engine runs on a database: starting a second one while the first runs is
// refused.
//
// Stopping (SyncEngine::stop, or the handle going away) wakes a sleeping loop
// at once and fails a request under way (its step ends as after any failed
// request, with nothing half-recorded), then joins the thread and waits for
// the polling task to return: about a second at most, even while the service
// hangs.
#pragma once

#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/sync/engine/stop_signal.hpp"
#include "core/sync/step.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

namespace vantro_core {

// The notification polling task: run it once, on any thread; it polls with
// its own handle to the database and its own copy of the Client until the
// engine stops, and returns then (at once when the engine stopped already). The engine's
// stop waits until it has returned, or until it is destroyed without having
// been run. Move-only.
class PollingTask {
public:
    struct State;
    explicit PollingTask(std::shared_ptr<State> state);
    PollingTask(PollingTask&&) noexcept;
    PollingTask& operator=(PollingTask&&) noexcept;
    PollingTask(const PollingTask&) = delete;
    PollingTask& operator=(const PollingTask&) = delete;
    ~PollingTask();

    void operator()();

private:
    std::shared_ptr<State> state_;
};

// Runs one task detached on the caller's background threads. The engine
// calls it exactly once per start.
using SpawnFn = std::function<void(PollingTask)>;

enum class StartSyncError {
    EngineRunning,  // another sync engine runs on this database
};

// "A sync engine is already running on this database".
std::string_view to_text(StartSyncError error);

// A running engine; stops it when it goes.
class SyncEngine {
public:
    struct Running;
    explicit SyncEngine(std::unique_ptr<Running> running);
    SyncEngine(SyncEngine&&) noexcept;
    SyncEngine& operator=(SyncEngine&&) noexcept;
    ~SyncEngine();

    // Stops the engine and waits for its thread and its polling task. Any
    // thread but the engine's own; a second call does nothing.
    void stop();

    // Has the polling task poll at once, ending a back-off of failed polls
    // (core/sync/poll_server/poll_server.hpp): for when the network comes
    // back. Returns at once; any thread, though not while stop() runs. Does
    // nothing once stopped.
    void poll_now();

private:
    std::unique_ptr<Running> running_;
};

struct SyncStartOptions {
    // The engine's clock; none: the real clock, whose sleeps the stop cuts
    // short. A clock given here must itself return from sleep_until soon after
    // a stop (a manual clock that never waits does). The loop and the polling
    // task both read it and sleep on it, each from its own thread.
    std::shared_ptr<sync::SyncClock> clock;
    // The steps of a pass; none: sync::default_steps().
    std::optional<std::span<const sync::Step>> steps;
};

// Starts the engine with its own copies of `dao` and `client` (sharing the
// connection, the event sink and the connection pool). The thread runs before
// the polling task is handed over. Stops the program with "spawn vantro-sync
// thread: ..." when the thread cannot be made.
[[nodiscard]] std::expected<SyncEngine, StartSyncError> start_sync(const db::front_dao::Dao& dao,
                                                                 const client::Client& client, const SpawnFn& spawn,
                                                                 SyncStartOptions options = {});

// The body of the "vantro-sync" thread: runs the loop until `stop` is raised.
void sync_thread_main(client::Client client, db::front_dao::Dao dao, sync::SyncClock& clock,
                      const sync::StopSignal& stop, std::span<const sync::Step> steps);

}  // namespace vantro_core
