// SyncCountsWatch: the sync loop's counters, counted again only when they may
// have changed.
//
// The counter query walks every missing and requested piece (a third of a
// second on a database of 100,000 album files) under the connection lock, so
// the loop does not run it on every cycle. The counters can change only when
// (a) a row changed, through the shared connection (sqlite3_total_changes
// moves) or through another connection, another process included (PRAGMA
// data_version moves), or (b) time passed the expiry of the earliest live
// download ticket. The watch keeps those markers from its last count, taken
// under the same lock period as the count, and counts again only when one of
// them moved. Anything that changes between the markers and the next check
// moves them, so no change is missed; a change made between reading the
// markers and counting only costs one extra count.
//
// While the engine works back to back, counting after every unit of work would
// still cost the count once per unit: `read` with `rate_limited` reuses the
// last counters while they are younger than busy_interval_for(the time the
// last count took), even when a marker moved: at least a second, and twenty
// times the count's own time, so that a busy engine spends under 5% of its
// time counting however large the database. The loop reads without the limit whenever it is about to pause, so
// the counters it reports when it goes idle are always those a fresh count
// gives.
//
// One watch per engine, used on the sync thread only.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/event_sink.hpp"
#include "core/client/client_error.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/sync/step.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

namespace vantro_core::sync {

class SyncCountsWatch {
public:
    // The shortest time between two counts while the engine works.
    static constexpr std::chrono::milliseconds busy_recount_interval{1000};
    static constexpr int busy_count_share_divisor = 20;

    // How long counters that took `count_took` to count are reused while the
    // engine works: busy_recount_interval, or 20 times `count_took` when longer.
    static std::chrono::nanoseconds busy_interval_for(std::chrono::nanoseconds count_took) {
        return std::max<std::chrono::nanoseconds>(busy_recount_interval, count_took * busy_count_share_divisor);
    }

    // The counters: the last ones when nothing they depend on can have changed
    // (or, rate limited, when they are less than busy_recount_interval old),
    // else a fresh count. A failed read is returned and keeps nothing, so the
    // next read counts again.
    [[nodiscard]] std::expected<SyncCounts, db::DbError> read(const db::SharedConnection& connection, SyncClock& clock,
                                                bool rate_limited);

    // How many times the counter query ran (for tests and benchmarks).
    std::uint64_t counts_made() const { return counts_made_; }

private:
    struct Markers {
        std::int64_t total_changes = 0;
        std::int64_t data_version = 0;
        friend bool operator==(const Markers&, const Markers&) = default;
    };
    struct Last {
        SyncCounts counts;
        Markers markers;
        std::optional<Timestamp> earliest_live_expiry;  // none: no live download ticket
        client::MonotonicClock::time_point counted_at;
        std::chrono::nanoseconds count_took{0};
    };

    std::optional<Last> last_;
    std::uint64_t counts_made_ = 0;
};

}  // namespace vantro_core::sync
