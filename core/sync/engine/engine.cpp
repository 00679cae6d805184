/*
 * Runs one sync engine per database as two workers: a loop thread the engine owns and a polling
 * task that the caller's spawn function runs. start_sync claims the database, builds the stop
 * signal and clock both workers share, starts the thread and then hands the task over. Flags under
 * a mutex in the polling state tell the engine when the task has ended. Stopping raises the
 * signal, waits for both workers and then gives the claim back, so engines on one database do not
 * overlap.
 */
#include "core/sync/engine/engine.hpp"

#include "core/base/fatal.hpp"
#include "core/sync/engine/real_clock.hpp"
#include "core/sync/engine/sync_loop.hpp"
#include "core/sync/poll_server/poll_server.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

namespace vantro_core {

// What the engine and its polling task share. `finished` goes up when the
// task returned, or was dropped without having run.
struct PollingTask::State {
    State(std::shared_ptr<const sync::StopSignal> s, db::SharedConnection c, client::Client cl,
          std::shared_ptr<sync::SyncClock> k)
        : stop(std::move(s)), connection(std::move(c)), client(std::move(cl)), clock(std::move(k)) {}

    std::shared_ptr<const sync::StopSignal> stop;
    // The task's own handle to the database and copy of the Client (whose
    // requests the stop fails); the clock is the engine's.
    db::SharedConnection connection;
    client::Client client;
    std::shared_ptr<sync::SyncClock> clock;
    sync::poll_server::PollNow poll_now;
    std::mutex mutex;
    std::condition_variable finished_cv;
    // Goes up once and stays up. It decides who calls finish(): the run itself when set, the
    // destructor when not.
    bool started = false;
    bool finished = false;

    void finish() {
        {
            std::lock_guard guard(mutex);
            finished = true;
        }
        // The caller still holds its shared_ptr here, so the state outlives this call even if the
        // woken engine drops its own reference first.
        finished_cv.notify_all();
    }
    void wait_finished() {
        std::unique_lock lock(mutex);
        finished_cv.wait(lock, [this] { return finished; });
    }
};

PollingTask::PollingTask(std::shared_ptr<State> state) : state_(std::move(state)) {}
PollingTask::PollingTask(PollingTask&&) noexcept = default;

PollingTask& PollingTask::operator=(PollingTask&& other) noexcept {
    if (this != &other) {
        // The old state goes into a local whose destructor finishes it if it never ran.
        // Overwriting state_ directly would leave that engine's stop waiting forever.
        PollingTask dropped(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

PollingTask::~PollingTask() {
    // A moved-from task has no state, so passing a task along by moves does not report it as
    // finished.
    if (!state_) return;
    bool run = false;
    {
        std::lock_guard guard(state_->mutex);
        run = state_->started;
    }
    // A task that never ran finishes here; one that ran finished itself.
    if (!run) state_->finish();
}

void PollingTask::operator()() {
    if (!state_) return;
    {
        std::lock_guard guard(state_->mutex);
        // Test and set share one lock, so of two calls only one polls.
        if (state_->started) return;
        state_->started = true;
    }
    const sync::StopSignal& stop = *state_->stop;
    sync::poll_server::poll_server(state_->connection, state_->client, *state_->clock,
                                   [&stop] { return stop.raised(); }, &state_->poll_now);
    state_->finish();
}

std::string_view to_text(StartSyncError error) {
    switch (error) {
        case StartSyncError::EngineRunning: return "A sync engine is already running on this database";
    }
    return "A sync engine is already running on this database";
}

struct SyncEngine::Running {
    explicit Running(db::SharedConnection c) : connection(std::move(c)) {}
    db::SharedConnection connection;  // for the release of the engine's claim
    std::shared_ptr<sync::StopSignal> stop;
    std::shared_ptr<sync::SyncClock> clock;
    std::thread thread;
    std::shared_ptr<PollingTask::State> polling;
};

SyncEngine::SyncEngine(std::unique_ptr<Running> running) : running_(std::move(running)) {}
SyncEngine::SyncEngine(SyncEngine&&) noexcept = default;

SyncEngine& SyncEngine::operator=(SyncEngine&& other) noexcept {
    if (this != &other) {
        // Destroying a Running whose thread is still joinable would end the program, so the old
        // engine is stopped first.
        stop();
        running_ = std::move(other.running_);
    }
    return *this;
}

SyncEngine::~SyncEngine() { stop(); }

void SyncEngine::stop() {
    if (!running_) return;
    // Must come before both waits, which end only once the workers have seen the signal.
    running_->stop->raise();
    if (running_->thread.joinable()) running_->thread.join();
    running_->polling->wait_finished();
    running_->connection.release_sync_engine();
    running_.reset();
}

void SyncEngine::poll_now() {
    if (!running_) return;
    // Raised before the wake-up, so that a woken wait finds the request already there.
    running_->polling->poll_now.raise();
    running_->stop->notify_waits();
}

void sync_thread_main(client::Client client, db::front_dao::Dao dao, sync::SyncClock& clock,
                      const sync::StopSignal& stop, std::span<const sync::Step> steps) {
    sync::run_sync_loop(dao, client, clock, stop, steps);
}

[[nodiscard]] std::expected<SyncEngine, StartSyncError> start_sync(const db::front_dao::Dao& dao, const client::Client& client,
                                                     const SpawnFn& spawn, SyncStartOptions options) {
    // Claimed before anything is built, so a refused start leaves no thread or task behind.
    if (!dao.conn.claim_sync_engine()) return std::unexpected(StartSyncError::EngineRunning);

    auto running = std::make_unique<SyncEngine::Running>(dao.conn);
    running->stop = std::make_shared<sync::StopSignal>();
    running->clock = options.clock ? std::move(options.clock) : std::make_shared<sync::RealSyncClock>(*running->stop);
    const std::span<const sync::Step> steps = options.steps ? *options.steps : sync::default_steps();

    // The engine's requests observe its stop.
    client::Client engine_client = client.with_cancel(running->stop->request_cancel());
    running->polling =
        std::make_shared<PollingTask::State>(running->stop, dao.conn, engine_client, running->clock);
    try {
        // The thread gets its own client and Dao but only references to the clock and signal;
        // these stay valid because stop() joins before it frees Running.
        running->thread = std::thread(sync_thread_main, engine_client, dao.clone(), std::ref(*running->clock),
                                      std::cref(*running->stop), steps);
    } catch (const std::system_error& e) {
        // No SyncEngine owns the claim yet, so no stop() would release it.
        dao.conn.release_sync_engine();
        impossible(fmt::format("spawn vantro-sync thread: {}", e.what()));
    }
    // Named from here, so the name is in place when start_sync returns.
    pthread_setname_np(running->thread.native_handle(), "vantro-sync");

    // Copied out now because the next line leaves running null.
    auto polling = running->polling;
    SyncEngine engine(std::move(running));  // stops the thread should the spawn throw
    // The spawn function must not run the task inline: it polls until a stop, and the caller has
    // no handle to stop with until this returns.
    spawn(PollingTask(std::move(polling)));
    return engine;
}

}  // namespace vantro_core
