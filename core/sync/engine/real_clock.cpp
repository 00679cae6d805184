/*
 * Forwards time reads to the database layer's UTC clock and the monotonic clock, and sleeps to the
 * stop signal, whose false result, meaning stopped, is passed on unchanged.
 */
#include "core/sync/engine/real_clock.hpp"

#include "core/db/schema/db.hpp"

namespace vantro_core::sync {

Timestamp RealSyncClock::now_utc() { return db::now_utc(); }

client::MonotonicClock::time_point RealSyncClock::now() { return client::MonotonicClock::now(); }

bool RealSyncClock::sleep_until(client::MonotonicClock::time_point until) { return stop_.wait_until(until); }

bool RealSyncClock::sleep_until_woken(client::MonotonicClock::time_point until, const std::function<bool()>& woken) {
    return stop_.wait_until(until, woken);
}

}  // namespace vantro_core::sync
