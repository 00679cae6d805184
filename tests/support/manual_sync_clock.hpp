// A SyncClock for tests: time stands still until a sleep moves it on. Each
// sleep is recorded (the wait it asked for) and returns at once, time having
// advanced to its end. An optional hook sees each wait before time moves on
// (the moment the engine pauses) and can end the run: answering false makes
// the sleep report a stop.
#pragma once

#include "core/sync/step.hpp"

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace vantro_test {

class ManualSyncClock final : public vantro_core::sync::SyncClock {
public:
    using Duration = std::chrono::milliseconds;
    using Instant = vantro_core::client::MonotonicClock::time_point;

    explicit ManualSyncClock(vantro_core::Timestamp start_utc = vantro_core::Timestamp{1'800'000'000, 0});

    vantro_core::Timestamp now_utc() override;
    vantro_core::client::MonotonicClock::time_point now() override;
    bool sleep_until(vantro_core::client::MonotonicClock::time_point until) override;
    // Recorded and handed to the hook like any sleep; when `woken()` then
    // answers true (the hook may have made it so), time stays where it is.
    bool sleep_until_woken(vantro_core::client::MonotonicClock::time_point until,
                           const std::function<bool()>& woken) override;

    // Moves both clocks on without recording a sleep.
    void advance(Duration by);
    // Moves only the wall clock on, as a suspended machine wakes up: what is
    // timed by the monotonic clock (poll ticks, pauses) does not fall due.
    void advance_utc(Duration by);

    // The waits asked for so far, in order (time until the instant asked for).
    std::vector<Duration> sleeps() const;

    // Called with each wait before time moves on; false stops the run.
    std::function<bool(Duration)> on_sleep;

private:
    mutable std::mutex mutex_;
    vantro_core::Timestamp utc_;
    vantro_core::client::MonotonicClock::time_point mono_;
    std::vector<Duration> sleeps_;
};

}  // namespace vantro_test
