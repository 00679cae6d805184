/*
 * Drives a wall clock and a monotonic clock by hand, both behind one mutex. sleep_until is
 * sleep_until_woken without a wake condition; the latter records the wait, asks the hook, and then
 * moves both clocks through advance.
 */
#include "tests/support/manual_sync_clock.hpp"

namespace vantro_test {

ManualSyncClock::ManualSyncClock(vantro_core::Timestamp start_utc)
    // Far from the real clock's epoch, so an instant taken from the real clock stands out.
    : utc_(start_utc), mono_(vantro_core::client::MonotonicClock::time_point(std::chrono::hours(1000))) {}

vantro_core::Timestamp ManualSyncClock::now_utc() {
    std::lock_guard guard(mutex_);
    return utc_;
}

vantro_core::client::MonotonicClock::time_point ManualSyncClock::now() {
    std::lock_guard guard(mutex_);
    return mono_;
}

void ManualSyncClock::advance(Duration by) {
    std::lock_guard guard(mutex_);
    mono_ += by;
    utc_ = vantro_core::Timestamp::from_millis(utc_.millis() + by.count());
}

void ManualSyncClock::advance_utc(Duration by) {
    std::lock_guard guard(mutex_);
    utc_ = vantro_core::Timestamp::from_millis(utc_.millis() + by.count());
}

bool ManualSyncClock::sleep_until(vantro_core::client::MonotonicClock::time_point until) {
    return sleep_until_woken(until, {});
}

bool ManualSyncClock::sleep_until_woken(vantro_core::client::MonotonicClock::time_point until,
                                        const std::function<bool()>& woken) {
    Duration wait{0};
    {
        std::lock_guard guard(mutex_);
        // Rounded up so that time reaches the instant: 1.2 ms becomes 2 ms. An instant already
        // past gives zero or less, which is recorded but moves nothing.
        wait = std::chrono::ceil<Duration>(until - mono_);
        sleeps_.push_back(wait);
    }
    // Called with the mutex released, so the hook may use this clock's own methods without
    // deadlocking.
    const bool go_on = on_sleep ? on_sleep(wait) : true;
    if (go_on && woken && woken()) return true;
    // A stop from the hook still moves time to the end of the wait.
    if (wait > Duration{0}) advance(wait);
    return go_on;
}

std::vector<ManualSyncClock::Duration> ManualSyncClock::sleeps() const {
    std::lock_guard guard(mutex_);
    return sleeps_;
}

}  // namespace vantro_test
