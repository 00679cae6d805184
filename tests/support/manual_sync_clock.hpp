// A SyncClock for tests: time stands still until the test (or a sleep) moves
// it. A sleep records how long it was asked to wait and moves both clocks to
// its end at once, without waiting.
#pragma once

#include "core/sync/step.hpp"

#include <chrono>
#include <mutex>
#include <vector>

namespace vantro_test {

class ManualSyncClock : public vantro_core::sync::SyncClock {
public:
    using Instant = vantro_core::client::MonotonicClock::time_point;

    // 2023-11-14T22:13:20Z; the monotonic clock starts an hour after its epoch.
    explicit ManualSyncClock(vantro_core::Timestamp start = {1'700'000'000, 0}) : utc_(start) {}

    vantro_core::Timestamp now_utc() override {
        std::lock_guard lock(mutex_);
        return utc_;
    }
    Instant now() override {
        std::lock_guard lock(mutex_);
        return monotonic_;
    }
    bool sleep_until(Instant until) override {
        std::lock_guard lock(mutex_);
        const auto wait = std::max(until - monotonic_, Instant::duration::zero());
        sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
        move_locked(wait);
        return true;
    }

    // Moves both clocks forward.
    void advance(std::chrono::milliseconds by) {
        std::lock_guard lock(mutex_);
        move_locked(by);
    }

    // Every sleep asked for so far, in order.
    std::vector<std::chrono::milliseconds> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    void move_locked(Instant::duration by) {
        monotonic_ += by;
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(by).count() + utc_.nanos;
        utc_.seconds += nanos / 1'000'000'000;
        utc_.nanos = static_cast<std::uint32_t>(nanos % 1'000'000'000);
    }

    mutable std::mutex mutex_;
    vantro_core::Timestamp utc_;
    Instant monotonic_ = Instant{} + std::chrono::hours(1);
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace vantro_test
