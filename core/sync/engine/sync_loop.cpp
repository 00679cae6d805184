#include "core/sync/engine/sync_loop.hpp"

#include "core/base/log.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/engine/sync_counts_watch.hpp"
#include "core/sync/repeated_failures.hpp"

#include <optional>

namespace vantro_core::sync {

[[nodiscard]] StepResult sync_pass(StepContext& context, std::span<const Step> steps) {
    for (const Step& step : steps) {
        StepResult result = step.run(context);
        if (!result) {
            // Stored data that does not read is no passing trouble of the
            // machine: it needs a person, so it is named at Error.
            if (const auto* failure = std::get_if<db::DbError>(&result.error());
                failure != nullptr && db::common::detail::is_unreadable_data(*failure)) {
                log::error(log_target, "The {} step cannot read its data, pausing: {}", step.name, *failure);
            }
        }
        if (!result || *result) return result;
    }
    return false;
}

namespace {

class CountsReporter {
public:
    // Reads the counters and hands them to the sink on the first successful
    // read and whenever they differ from the last ones handed over.
    void report(db::front_dao::Dao& dao, SyncClock& clock, bool rate_limited) {
        auto counts = watch_.read(dao.conn, clock, rate_limited);
        if (!counts) {
            log::warn(log_target, "Could not read the sync counts: {}", counts.error());
            return;
        }
        if (reported_ && *reported_ == *counts) return;
        reported_ = *counts;
        if (dao.sink) dao.sink->sync_counts_changed(*counts);
    }

private:
    SyncCountsWatch watch_;
    std::optional<SyncCounts> reported_;
};

}  // namespace

void run_sync_loop(db::front_dao::Dao& dao, const client::Client& client, SyncClock& clock, const StopSignal& stop,
                   std::span<const Step> steps) {
    CountsReporter reporter;
    bool previous_pass_did_work = false;
    // A pass that fails the same way again (the service unreachable, say)
    // writes its lines once; the repeats are counted and summed up at most
    // once per repeat_summary_period, and when a pass no longer fails.
    RepeatedFailures repeats(repeat_summary_period);
    while (!stop.raised()) {
        // An idle cycle is a dozen reads that find nothing: in one read
        // snapshot they lock the database file once, not once each. It ends
        // before the pause (and by itself before any write of a step).
        db::ReadSnapshot snapshot(dao.conn);
        reporter.report(dao, clock, previous_pass_did_work);

        StepContext context{dao, client, clock};
        const StepResult result = sync_pass(context, steps);
        if (stop.raised()) return;
        if (result) {
            repeats.succeeded();
        } else {
            repeats.failed(clock.now());
        }
        previous_pass_did_work = result.has_value() && *result;
        if (previous_pass_did_work) continue;

        client::MonotonicClock::time_point until;
        if (result) {
            until = clock.now() + idle_pause;
        } else if (const auto* failure = std::get_if<client::ClientError>(&result.error());
                   failure != nullptr && failure->kind() == client::ClientError::Kind::Throttled) {
            log::info(log_target, "Sync throttled by server");
            until = failure->throttled_until();
        } else {
            until = clock.now() + error_pause;
        }
        // The engine pauses: what the page shows now must be a fresh count.
        reporter.report(dao, clock, false);
        snapshot.end();
        if (until > clock.now() && !clock.sleep_until(until)) return;
    }
}

}  // namespace vantro_core::sync
