// The program's shared background runtime: everything that runs neither on
// the main loop nor on the sync engine's own thread runs here.
//
//   task workers   spawn(): the page's commands, the QR sign-in flow, the
//                  update attempt, the account-information refresh. Requests
//                  of the Client block their thread, so a task holds its
//                  worker while it waits. When a task is queued and no worker
//                  is idle another worker starts (up to max_task_workers): a
//                  long task, such as the QR flow that polls for minutes, never
//                  keeps the others waiting. Workers above the core count end
//                  after idle_keep_alive without work.
//   timers         spawn_after(): the job is queued as a task once its delay
//                  has passed. One timer thread serves every timer, so a
//                  twelve-hour sleep is an entry in a queue, not a thread.
//   blocking pool  spawn_blocking(): long file-system work (folder walks);
//                  elastic like the workers, with a cap of its own, so walks
//                  never use up the workers.
//   own threads    spawn_thread(): a job that runs until something else stops
//                  it (the sync engine's polling task) gets a named thread of
//                  its own and never occupies a worker.
//
// Every operation may be called from any thread, jobs included. A job that
// throws is logged (Error, target app_lib) and the runtime carries on.
//
// Shutdown refuses new jobs, drops the queued jobs that have not started and
// every pending timer, and waits, up to a grace period, for the running jobs
// to return. Nothing interrupts a running job: a job that may run long must
// be ended by its own means first (the sync engine's stop ends the polling
// task; a Client with a cancel flag ends its requests).
#pragma once

#include "core/sync/engine/engine.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::runtime {

using Job = std::move_only_function<void()>;
using Clock = std::chrono::steady_clock;

// Runs `job` after `delay` without holding a thread meanwhile (the form in
// which the periodic tasks take the runtime's timers).
using Scheduler = std::function<void(std::chrono::seconds delay, std::function<void()> job)>;

struct RuntimeOptions {
    std::size_t core_task_workers = 4;  // workers that stay once started
    std::size_t max_task_workers = 64;
    std::size_t max_blocking_threads = 64;
    std::chrono::milliseconds idle_keep_alive{10'000};

    // Core workers: the processor count, at least 2 and at most 8.
    [[nodiscard]] static RuntimeOptions defaults();
};

// Thread counts and queue lengths at one instant (for tests and diagnostics).
struct RuntimeStats {
    std::size_t task_threads = 0;
    std::size_t idle_task_threads = 0;
    std::size_t queued_tasks = 0;
    std::size_t blocking_threads = 0;
    std::size_t own_threads = 0;
    std::size_t timer_threads = 0;  // 0 before the first timer, then 1
    std::size_t pending_timers = 0;
};

class ElasticPool;
class TimerQueue;
class OwnThreads;

class AppRuntime {
public:
    using TimerId = std::uint64_t;

    explicit AppRuntime(RuntimeOptions options = RuntimeOptions::defaults());
    // Shuts down and waits for every running job, however long it runs.
    ~AppRuntime();
    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    // Queues a task for the workers. False, with the job dropped, once the
    // runtime is shutting down.
    [[nodiscard]] bool spawn(Job task);

    // Queues `task` for the workers once `delay` has passed (at once for a
    // delay of zero or less). Returns an id for cancel(); 0 when refused
    // because the runtime is shutting down.
    [[nodiscard]] TimerId spawn_after(Clock::duration delay, Job task);
    // Drops a timer that has not fired yet; false when it fired, was
    // cancelled or never existed.
    [[nodiscard]] bool cancel(TimerId timer);

    // Runs `job` in the blocking pool. False once shutting down.
    [[nodiscard]] bool spawn_blocking(Job job);

    // Runs `job` on a new thread of its own named `name` (at most 15
    // characters are kept). False once shutting down.
    [[nodiscard]] bool spawn_thread(std::string name, Job job);

    // spawn_after in the periodic tasks' form.
    [[nodiscard]] Scheduler scheduler();

    // Stops as described at the top. Returns true when every thread of the
    // runtime ended within `grace`; the threads still running then are left
    // to the process's exit. Any thread but the runtime's own; a second call
    // waits again.
    [[nodiscard]] bool shutdown(Clock::duration grace);
    // True from the start of shutdown on (a long job may ask).
    [[nodiscard]] bool shutting_down() const;

    [[nodiscard]] RuntimeStats stats() const;

private:
    std::unique_ptr<ElasticPool> tasks_;
    std::unique_ptr<ElasticPool> blocking_;
    std::unique_ptr<TimerQueue> timers_;
    std::unique_ptr<OwnThreads> own_;
};

// The program's one runtime, created on first use and never destroyed: no
// static destructor may run while its threads still do. The quit path shuts
// it down before the process exits.
AppRuntime& app_runtime();

}  // namespace app_lib::runtime

namespace app_lib {

// The sync engine's spawn function: runs the notification polling task on a
// thread of its own ("vantro-poll") of the program's runtime, where it polls
// until the engine stops.
void spawn_on_app_runtime(vantro_core::PollingTask task);

}  // namespace app_lib
