// The sync loop and the sync pass: the heartbeat of the sync engine, on the
// engine's own thread.
//
// Each cycle the loop reports the four sync counters to the event sink when
// they changed (on the first cycle even when all are zero), then runs one
// pass. A pass tries the steps in order and ends at the first one that did
// work or failed, so it does at most one unit of work. After the pass:
//   work done             the next cycle starts at once;
//   nothing done          sleep 500 ms;
//   Throttled(until)      one Info line "Sync throttled by server" (target
//                         vantro_core::sync), sleep until that instant (not at
//                         all once it has passed);
//   any other ClientError sleep 5000 ms, no line from the loop (the client
//                         logged the failure);
//   a DbError             sleep 5000 ms, no line from the loop (the step
//                         logged it once, at Warn, where it happened), except
//                         for stored data that does not read (a damaged row,
//                         a refused read): Error "The {step} step cannot read
//                         its data, pausing: {error}" (the error names the
//                         column or table), written by the pass;
//   NoProgress            sleep 5000 ms, no line from the loop: a request
//                         was answered but changed nothing, and asking again
//                         at once would only spin.
// Passes that keep failing write each of their lines once: a later pass's
// line equal to one already written in the run (level, target and text) is
// counted instead, and the counts are written as "<line> (repeated <n> more
// times)" every 5 minutes of the run and when a pass no longer fails
// (log::CollapseRepeats), so an unreachable service costs a few lines, not
// a few per pass.
// A counter read that fails is logged at Warn and skips that cycle's report;
// the pass runs all the same. Counters are counted again only when they may
// have changed (core/sync/engine/sync_counts_watch.hpp), and always read afresh
// before the loop pauses, so the page holds what a fresh count gives whenever
// the engine is idle.
//
// Every time decision reads the SyncClock. The requests block the thread (the
// Client is synchronous): there is no asynchronous runtime under the loop.
// The loop returns once `stop` is raised, at the latest when the current step
// ends (a stop also fails its request under way) or at once from a sleep.
#pragma once

#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/sync/engine/stop_signal.hpp"
#include "core/sync/step.hpp"

#include <chrono>
#include <span>
#include <string_view>

namespace vantro_core::sync {

inline constexpr std::string_view log_target = "vantro_core::sync";

inline constexpr std::chrono::milliseconds idle_pause{500};
inline constexpr std::chrono::milliseconds error_pause{5000};
// How often a run of failing passes sums up the lines it held back.
inline constexpr std::chrono::minutes repeat_summary_period{5};

// Runs the steps in order until one did work (true) or failed (its error);
// false when every step was idle.
[[nodiscard]] StepResult sync_pass(StepContext& context, std::span<const Step> steps);

// Cycles until `stop` is raised. `steps` is default_steps() in production.
void run_sync_loop(db::front_dao::Dao& dao, const client::Client& client, SyncClock& clock, const StopSignal& stop,
                   std::span<const Step> steps);

}  // namespace vantro_core::sync
