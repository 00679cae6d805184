/*
 * These tests drive the runtime through its public calls and read the results back through
 * promises, latches and stats(). Most set the worker limits low, often to one worker, so that a
 * job which blocks on a Gate makes the thread counts and the queueing exact. Jobs borrow the
 * test's locals by reference, and those locals are mostly declared after the runtime and so
 * destroyed before it. Tests that block a job therefore open the gate and then call shutdown(),
 * which waits for the job, before they return.
 */
#include "app/runtime/app_runtime.hpp"

#include "tests/support/log_capture.hpp"
#include "tests/support/thread_count.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using app_lib::runtime::AppRuntime;
using app_lib::runtime::RuntimeOptions;
using vantro_core::log::Level;
using vantro_test::LogLine;

// Long enough that a job that should run has run, on any machine.
constexpr auto patience = 10s;

// The default keep-alive is 10 s, so surplus workers are still counted when a test reads stats()
// soon after their work ended. A test that wants to see them leave passes a short one.
RuntimeOptions options(std::size_t core, std::size_t max, std::chrono::milliseconds keep_alive = 10s) {
    RuntimeOptions o;
    o.core_task_workers = core;
    o.max_task_workers = max;
    o.max_blocking_threads = 4;
    o.idle_keep_alive = keep_alive;
    return o;
}

// A job that blocks its thread until released.
struct Gate {
    std::promise<void> opened;
    // Initialised from `opened`, so it must stay declared after it. The future is shared because
    // get_future() works only once per promise, while wait() here can be called repeatedly.
    std::shared_future<void> wait = opened.get_future().share();
    // Call at most once per Gate: a second set_value() throws std::future_error.
    void open() { opened.set_value(); }
};

// Polls every 5 ms until `patience` runs out. The condition is tested before the clock, so it is
// evaluated at least once, and it must be cheap and repeatable.
bool eventually(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(AppRuntime, TimersHoldNoThreadWhileTheyWait) {
    AppRuntime runtime(options(1, 1));
    const auto threads_before = vantro_test::thread_count();
    for (int i = 0; i < 1000; ++i) {
        EXPECT_NE(runtime.spawn_after(12h, [] { ADD_FAILURE() << "a twelve-hour timer fired"; }), 0u);
    }
    auto stats = runtime.stats();
    EXPECT_EQ(stats.pending_timers, 1000u);
    EXPECT_EQ(stats.timer_threads, 1u);
    EXPECT_EQ(stats.task_threads, 0u);
#if !defined(__SANITIZE_THREAD__)  // ThreadSanitizer starts a thread of its own on the way
    // Counts the threads of the whole process, so a thread that stats() failed to report would
    // show up here too.
    EXPECT_EQ(vantro_test::thread_count(), threads_before + 1);  // the timer thread alone
#else
    (void)threads_before;
#endif

    // The one worker the runtime may have is free for work.
    std::promise<void> ran;
    ASSERT_TRUE(runtime.spawn([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(runtime.shutdown(patience));
    // Shutdown drops the 1000 timers instead of firing them; a fired one would have reported a
    // failure from its own job.
    EXPECT_EQ(runtime.stats().pending_timers, 0u);
}

TEST(AppRuntime, TimersFireByDeadlineAndACancelledOneNever) {
    AppRuntime runtime(options(1, 4));
    std::mutex mutex;
    std::vector<int> order;
    // Three, not four: the 40 ms timer is cancelled and must not count down.
    std::latch fired(3);
    auto record = [&](int n) {
        return [&, n] {
            {
                std::lock_guard lock(mutex);
                order.push_back(n);
            }
            fired.count_down();
        };
    };
    // Scheduled as 60, 40, 20, 0, the reverse of the expected order, so running by order of
    // insertion could not pass.
    ASSERT_NE(0u, runtime.spawn_after(60ms, record(60)));
    const auto cancelled = runtime.spawn_after(40ms, record(40));
    ASSERT_NE(0u, runtime.spawn_after(20ms, record(20)));
    ASSERT_NE(0u, runtime.spawn_after(0ms, record(0)));  // no timer: queued at once
    EXPECT_TRUE(runtime.cancel(cancelled));
    // The first cancel removed the timer, so its id now counts as unknown.
    EXPECT_FALSE(runtime.cancel(cancelled));
    ASSERT_TRUE(eventually([&] { return fired.try_wait(); }));
    std::this_thread::sleep_for(60ms);  // room for the cancelled timer to fire, were it still there
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{0, 20, 60}));
}

TEST(AppRuntime, ALongTaskDoesNotStarveTheOthers) {
    AppRuntime runtime(options(1, 8));
    Gate gate;
    std::promise<void> long_started;
    ASSERT_TRUE(runtime.spawn([&] {
        long_started.set_value();
        gate.wait.wait();
    }));
    // Makes sure the single core worker is really occupied before the other tasks are queued.
    ASSERT_EQ(long_started.get_future().wait_for(patience), std::future_status::ready);

    // Each of these waits for the next one, so they finish only if they run
    // at the same time as each other, beside the blocked task.
    std::latch all_running(3);
    std::latch done(3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(runtime.spawn([&] {
            all_running.arrive_and_wait();
            done.count_down();
        }));
    }
    EXPECT_TRUE(eventually([&] { return done.try_wait(); }));
    // One blocked worker plus the three that met at the latch. Those three are idle by now but
    // stay counted, because the keep-alive is 10 s.
    EXPECT_EQ(runtime.stats().task_threads, 4u);
    gate.open();
    // The jobs use this test's locals until they return.
    EXPECT_TRUE(runtime.shutdown(patience));
}

TEST(AppRuntime, WorkersAboveTheCoreEndWhenIdleAndTheCoreStays) {
    AppRuntime runtime(options(2, 8, 50ms));
    // The latch opens only when six jobs wait at the same time, which forces six workers: the two
    // core ones and four above the core.
    std::latch all_running(6);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(runtime.spawn([&] { all_running.arrive_and_wait(); }));
    EXPECT_TRUE(eventually([&] { return all_running.try_wait(); }));
    EXPECT_TRUE(eventually([&] { return runtime.stats().task_threads == 2; }));
    // Three keep-alive periods of 50 ms, enough for a core worker to disappear if it aged out like
    // the others.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(runtime.stats().task_threads, 2u);
    EXPECT_EQ(runtime.stats().idle_task_threads, 2u);
}

TEST(AppRuntime, TheBlockingPoolAndOwnThreadsRunWhenEveryWorkerIsBusy) {
    AppRuntime runtime(options(1, 1));
    Gate gate;
    ASSERT_TRUE(runtime.spawn([&] { gate.wait.wait(); }));

    std::promise<void> walked;
    ASSERT_TRUE(runtime.spawn_blocking([&] { walked.set_value(); }));
    EXPECT_EQ(walked.get_future().wait_for(patience), std::future_status::ready);

    std::promise<std::string> name;
    ASSERT_TRUE(runtime.spawn_thread("vantro-poll-with-a-long-name", [&] {
        // Room for 15 characters and the terminating zero; the name passed in has 28.
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    }));
    auto named = name.get_future();
    ASSERT_EQ(named.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(named.get(), "vantro-poll-wit");  // the kernel keeps 15 bytes

    // A task queued behind the busy worker of a runtime that may not grow
    // runs once the worker is free.
    std::promise<void> queued_ran;
    ASSERT_TRUE(runtime.spawn([&] { queued_ran.set_value(); }));
    auto queued = queued_ran.get_future();
    // With a limit of one worker the task can only wait, so a timeout is the expected result here.
    EXPECT_EQ(queued.wait_for(50ms), std::future_status::timeout);
    gate.open();
    EXPECT_EQ(queued.wait_for(patience), std::future_status::ready);
    EXPECT_TRUE(runtime.shutdown(patience));
}

TEST(AppRuntime, AJobThatThrowsIsLoggedAndTheWorkerCarriesOn) {
    vantro_test::LogCapture log;
    AppRuntime runtime(options(1, 1));
    ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("boom"); }));
    std::promise<void> next;
    ASSERT_TRUE(runtime.spawn([&] { next.set_value(); }));
    EXPECT_EQ(next.get_future().wait_for(patience), std::future_status::ready);
    // Read without waiting for the log: the only worker takes the jobs in turn, so the failure is
    // logged before the second job runs.
    EXPECT_EQ(log.lines(), (std::vector<LogLine>{{Level::Error, "app_lib", "a background job failed: boom"}}));
}

// Shutdown drops what has not started, waits for what runs, refuses what
// comes later and leaves no thread behind.
TEST(AppRuntime, ShutdownDropsWaitingJobsWaitsForRunningOnesAndEndsEveryThread) {
    // Declared first and outside the inner block, so it is destroyed after the runtime.
    vantro_test::NoThreadLeftBehind guard;
    auto token = std::make_shared<int>(0);  // owned by every job that must be dropped
    std::atomic<bool> running_job_finished{false};
    std::atomic<int> dropped_jobs_run{0};
    {
        AppRuntime runtime(options(1, 1));
        Gate gate;
        std::promise<void> started;
        ASSERT_TRUE(runtime.spawn([&] {
            started.set_value();
            gate.wait.wait();
            // Keeps the job running past the opening of the gate, so the flag is set only if
            // shutdown waits for the job to return.
            std::this_thread::sleep_for(20ms);
            running_job_finished = true;
        }));
        ASSERT_EQ(started.get_future().wait_for(patience), std::future_status::ready);
        ASSERT_TRUE(runtime.spawn([&, token] { ++dropped_jobs_run; }));  // queued behind the busy worker
        ASSERT_NE(runtime.spawn_after(12h, [&, token] { ++dropped_jobs_run; }), 0u);
        ASSERT_TRUE(runtime.spawn_thread("own", [] {}));
        // The local pointer, the queued task's copy and the timer's copy.
        EXPECT_EQ(token.use_count(), 3);

        // The gate needs a second thread, since this one is blocked in shutdown() until the
        // running job returns. The 30 ms let shutdown drop the queued task first; otherwise the
        // freed worker could take it.
        std::thread opener([&] {
            std::this_thread::sleep_for(30ms);
            gate.open();
        });
        EXPECT_TRUE(runtime.shutdown(patience));
        opener.join();
        EXPECT_TRUE(running_job_finished);
        EXPECT_EQ(token.use_count(), 1);  // the dropped jobs are gone

        EXPECT_TRUE(runtime.shutting_down());
        EXPECT_FALSE(runtime.spawn([&, token] { ++dropped_jobs_run; }));
        EXPECT_EQ(runtime.spawn_after(1s, [&, token] { ++dropped_jobs_run; }), 0u);
        EXPECT_FALSE(runtime.spawn_blocking([&, token] { ++dropped_jobs_run; }));
        EXPECT_FALSE(runtime.spawn_thread("late", [&, token] { ++dropped_jobs_run; }));
        // A refused job is destroyed with its captures, so none of the four calls keeps a copy.
        EXPECT_EQ(token.use_count(), 1);
        const auto stats = runtime.stats();
        EXPECT_EQ(stats.task_threads + stats.blocking_threads + stats.own_threads, 0u);
    }
    EXPECT_EQ(dropped_jobs_run, 0);
}

TEST(AppRuntime, ShutdownSaysSoWhenAJobOutlivesTheGrace) {
    AppRuntime runtime(options(1, 1));
    Gate gate;
    std::promise<void> started;
    ASSERT_TRUE(runtime.spawn_thread("stubborn", [&] {
        started.set_value();
        gate.wait.wait();
    }));
    ASSERT_EQ(started.get_future().wait_for(patience), std::future_status::ready);
    EXPECT_FALSE(runtime.shutdown(20ms));
    EXPECT_EQ(runtime.stats().own_threads, 1u);
    gate.open();
    // A second call waits afresh. It is needed here because the job still uses `gate`, which is
    // destroyed before the runtime.
    EXPECT_TRUE(runtime.shutdown(patience));
}

TEST(AppRuntime, JobsMaySpawnMoreJobs) {
    AppRuntime runtime(options(1, 1));
    std::promise<int> depth;
    // Runs 0, 1, 2, 3: the even steps go through spawn() and the odd one through a 1 ms timer. One
    // worker is enough because each step only queues the next and returns.
    std::function<void(int)> nest = [&](int n) {
        if (n == 3) {
            depth.set_value(n);
            return;
        }
        if (n % 2 == 0) {
            // `n` is copied because the job runs after this call has returned; `nest` itself is
            // borrowed.
            EXPECT_TRUE(runtime.spawn([&, n] { nest(n + 1); }));
        } else {
            EXPECT_NE(0u, runtime.spawn_after(1ms, [&, n] { nest(n + 1); }));
        }
    };
    ASSERT_TRUE(runtime.spawn([&] { nest(0); }));
    auto reached = depth.get_future();
    ASSERT_EQ(reached.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(reached.get(), 3);
}

}  // namespace
