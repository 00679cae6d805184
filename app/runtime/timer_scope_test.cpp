/*
 * Checks that work given to a TimerScope's scheduler runs only until the scope stops or goes away.
 * A job can be waiting for its timer, due but queued, or finished, and the tests cover each of
 * these. The runtimes have a single worker, so blocking it fixes where the next job sits. The
 * first two tests read their flag only after shutdown, when a late run would already have shown.
 */
#include "app/runtime/timer_scope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;
using app_lib::runtime::AppRuntime;
using app_lib::runtime::RuntimeOptions;
using app_lib::runtime::TimerScope;

RuntimeOptions one_worker() {
    RuntimeOptions o;
    o.core_task_workers = 1;
    o.max_task_workers = 1;
    return o;
}

TEST(TimerScope, StopDropsPendingJobsAndRefusesLaterOnes) {
    AppRuntime runtime(one_worker());
    auto scope = TimerScope::create(runtime);
    auto schedule = scope->scheduler();
    std::atomic<int> ran{0};
    // Both delays far exceed the test's run, so neither timer can fire and the counts of 2 are
    // exact.
    schedule(12h, [&] { ++ran; });
    schedule(1h, [&] { ++ran; });
    EXPECT_EQ(scope->pending(), 2u);
    EXPECT_EQ(runtime.stats().pending_timers, 2u);

    scope->stop();
    EXPECT_EQ(scope->pending(), 0u);
    EXPECT_EQ(runtime.stats().pending_timers, 0u);
    // With no delay, an accepted job would show up as a pending timer or raise ran by the end of
    // shutdown.
    schedule(0s, [&] { ++ran; });
    EXPECT_EQ(runtime.stats().pending_timers, 0u);
    scope->stop();  // again: nothing
    EXPECT_TRUE(runtime.shutdown(10s));
    EXPECT_EQ(ran, 0);
}

// A job whose timer fired but that waits for a worker when the scope stops
// never runs.
TEST(TimerScope, AJobDueButNotStartedAtTheStopDoesNotRun) {
    AppRuntime runtime(one_worker());
    std::promise<void> release;
    std::promise<void> busy;
    ASSERT_TRUE(runtime.spawn([&, wait = release.get_future().share()] {
        busy.set_value();
        wait.wait();
    }));
    // Until the blocker has started it may itself be queued, and the count of 1 below could be 2.
    busy.get_future().wait();

    auto scope = TimerScope::create(runtime);
    std::atomic<bool> ran{false};
    scope->scheduler()(0s, [&] { ran = true; });  // queued behind the busy worker
    EXPECT_EQ(runtime.stats().queued_tasks, 1u);
    scope->stop();
    // Freed only after the stop, because an earlier release would let the worker take the job
    // while the scope is still live.
    release.set_value();
    EXPECT_TRUE(runtime.shutdown(10s));
    EXPECT_FALSE(ran);
}

TEST(TimerScope, JobsRunWhileItLivesAndItsSchedulerOutlivesItHarmlessly) {
    AppRuntime runtime(one_worker());
    auto scope = TimerScope::create(runtime);
    auto schedule = scope->scheduler();
    std::promise<void> ran;
    schedule(0s, [&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_EQ(scope->pending(), 0u);

    scope.reset();
    schedule(0s, [] { ADD_FAILURE() << "ran after its scope went"; });
    EXPECT_TRUE(runtime.shutdown(10s));
}

}  // namespace
