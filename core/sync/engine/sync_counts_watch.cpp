/*
 * Decides in stages whether the last counters still serve: first by age, without touching the
 * connection lock, then by change markers and ticket expiry read under it, and otherwise by
 * running the counter query. The lock, once taken, is held until the return.
 */
#include "core/sync/engine/sync_counts_watch.hpp"

#include "core/db/queries/sync_counts.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <sqlite3.h>

namespace vantro_core::sync {
namespace {

[[nodiscard]] std::expected<std::int64_t, db::DbError> data_version(db::Connection& connection) {
    auto version = db::common::detail::query_first(connection, "PRAGMA data_version", std::tuple{},
                                           [](const db::Row& row) { return row.get<std::int64_t>(0); });
    if (!version) return std::unexpected(std::move(version).error());
    if (!*version) return std::unexpected(db::DbError::no_row());
    return **version;
}

[[nodiscard]] std::expected<std::optional<Timestamp>, db::DbError> earliest_live_expiry(db::Connection& connection,
                                                                          Timestamp now) {
    auto earliest = db::common::detail::query_first(
        connection, "select min(expires_at) from transfer_tickets where type = 'download' and expires_at > ?1",
        std::tuple{db::timestamp_to_sql_millis(now)},
        [](const db::Row& row) { return row.get<std::optional<std::int64_t>>(0); });
    if (!earliest) return std::unexpected(std::move(earliest).error());
    // With no live ticket, min() still yields one row holding NULL, so the inner optional is the
    // empty one.
    if (!*earliest || !**earliest) return std::optional<Timestamp>{};
    return std::optional<Timestamp>(Timestamp::from_millis(***earliest));
}

}  // namespace

std::expected<SyncCounts, db::DbError> SyncCountsWatch::read(const db::SharedConnection& connection,
                                                             SyncClock& clock, bool rate_limited) {
    const auto mono_now = clock.now();
    // A count that took 200 ms is reused for 4 s; one that took 30 ms for 1 s, since 600 ms is
    // below the floor.
    if (last_ && rate_limited && mono_now - last_->counted_at < busy_interval_for(last_->count_took)) {
        return last_->counts;
    }

    const Timestamp utc_now = clock.now_utc();
    auto locked = connection.lock();
    auto version = data_version(*locked);
    if (!version) {
        last_.reset();
        return std::unexpected(std::move(version).error());
    }
    const Markers markers{sqlite3_total_changes64(locked->raw()), *version};
    // At the expiry instant itself a recount is due, matching the query's strict expires_at > now.
    if (last_ && last_->markers == markers &&
        (!last_->earliest_live_expiry || utc_now < *last_->earliest_live_expiry)) {
        return last_->counts;
    }

    // Cleared before the queries, so a failure in either leaves no old counters for a rate-limited
    // read to return.
    last_.reset();
    ++counts_made_;
    auto counts = db::common::count_sync_counts(*locked, utc_now);
    if (!counts) return std::unexpected(std::move(counts).error());
    auto expiry = earliest_live_expiry(*locked, utc_now);
    if (!expiry) return std::unexpected(std::move(expiry).error());
    // The duration runs from before the lock was taken, so waiting for the lock also lengthens the
    // reuse interval.
    last_ = Last{*counts, markers, *expiry, mono_now, clock.now() - mono_now};
    return *counts;
}

}  // namespace vantro_core::sync
