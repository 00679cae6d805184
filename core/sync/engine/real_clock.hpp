// The sync engine's clock in production: the system's UTC time, the steady
// clock, and sleeps that a stop of the engine cuts short.
#pragma once

#include "core/sync/engine/stop_signal.hpp"
#include "core/sync/step.hpp"

namespace vantro_core::sync {

class RealSyncClock final : public SyncClock {
public:
    // `stop` must outlive the clock.
    explicit RealSyncClock(const StopSignal& stop) : stop_(stop) {}

    Timestamp now_utc() override;
    client::MonotonicClock::time_point now() override;
    bool sleep_until(client::MonotonicClock::time_point until) override;
    bool sleep_until_woken(client::MonotonicClock::time_point until, const std::function<bool()>& woken) override;

private:
    const StopSignal& stop_;
};

}  // namespace vantro_core::sync
