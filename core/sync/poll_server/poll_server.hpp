// The notification polling task: asks the service at a fixed period what
// changed in the user's albums and records the answer in the database, where
// the sync pass picks it up (placeholders for the read-journal step, download
// tickets for the download step, requested pieces for the suggest-upload
// step). It synchronises nothing itself and raises no event.
//
// Schedule. The period P is read once, when the task starts, from
// config.poll_server_interval (seconds; 0 or less counts as 1 s, more than a
// day as a day; an unreadable value as the default 10 s). Tick k falls due at
// start + k x P. The first poll leaves at once without consuming a tick;
// after that each poll waits for the next tick, and a tick that fell due
// while a poll was under way is taken at once, one after another, so a slow
// request is caught up without shifting the schedule. With P = 10 s: a poll at
// start, one right after the first answer (tick 0), then at 10 s, 20 s, ...
//
// One poll (poll_once):
//   1. `since` = the smallest sync cursor of the online albums; none online:
//      no request.
//   2. POST {"since": since} to notifications/user.
//   3. A 204 (JSON null) is the service's "nothing new": nothing is recorded
//      and nothing logged.
//   4. For each group of the answer, in ascending group id, whose album is
//      known here (a group without a local album is skipped whole):
//      placeholders up to journal_entry_count; each requested piece
//      (if_recently_requested = 1; a piece of a file the album lacks adds
//      nothing); each download ticket, followed, whether or not it was stored,
//      by forgetting the album's requested pieces of the ticket's pieces and
//      resolution and the Info line "Received a download ticket"; then the
//      album's cursor is raised to next_query_since (never lowered).
//   5. to_be_continued asks for the next poll at once, unless the next `since`
//      would be the one just sent: the same request would only bring the same
//      news, so the poll waits for the next tick instead.
// Every write is idempotent, so news recorded twice changes nothing.
//
// A poll fails when its request fails (an answer dropped at its size limit
// among them), its answer does not read, or a database failure leaves
// something of it unread or unrecorded. Failures never end the task and never
// shift the schedule, but a run of them backs off: the first failure waits for
// the next tick as a success does; after the second in a row the task leaves
// out one tick (and any that fell due meanwhile), after the third three, then
// seven, ..., so the waits double, up to longest_failure_wait; the first poll
// that succeeds ends the run. A request to poll at once (PollNow: the network
// came back) ends the run too, and the wait: the next poll leaves at once,
// with Info "Poll server : asked to poll at once, ending the back-off after
// {n} failed polls" when it ends a back-off, and the polls after it keep to
// the ticks after it. Polls that keep failing write each of their
// lines once: a later failed poll's line equal to one already written in the
// run is counted instead, and the counts are written as "<line> (repeated <n>
// more times)" every repeat_summary_period of the run and when a poll succeeds
// again (log::CollapseRepeats). Lines, target vantro_core::sync::poll_server:
//   Error "Poll server : some err with the query"   the request failed (the
//         client logged why; an answer nested deeper than json::max_nesting
//         is no JSON to it); a throttle's delay is not honoured
//   Error "Poll server : failed to parse server response json {}"   the answer
//         is not a NotificationResponse; the value indented, its first
//         kilobyte at most, with every URL in it written without its query
//         string (pre-signed signatures never reach a log)
//         (client::loggable_answer)
//   Warn  "Ignored error: ..." (target vantro_core::sink_log)   a requested
//         piece that could not be stored, a ticket refused as
//         ForeignKeyViolation
//   Warn  "Poll server : ..."   any other database failure: a group whose news
//         could not all be recorded keeps its cursor, so the service sends
//         that news again; the other groups advance.
#pragma once

#include "core/client/client.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/sync/step.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

namespace vantro_core::sync::poll_server {

inline constexpr std::string_view log_target = "vantro_core::sync::poll_server";

inline constexpr std::chrono::seconds default_period{10};
inline constexpr std::chrono::seconds shortest_period{1};
inline constexpr std::chrono::seconds longest_period{24 * 60 * 60};
// How often a run of failing polls sums up the lines it held back.
inline constexpr std::chrono::minutes repeat_summary_period{5};
// The longest wait of a run of failing polls (a service that answers more than
// a poll may read costs that much at each poll). Never shorter than a period.
// Once the fault is gone (a full disk cleared, the service back) news waits
// no longer than this.
inline constexpr std::chrono::seconds longest_failure_wait{60};

// A request to poll at once: the network came back, so whatever made the
// polls fail may be gone. Raised from any thread, taken by the task before
// its next poll; a wait for a tick ends early when it is raised (the raiser
// tells the clock's sleepers to look again, SyncEngine::poll_now).
class PollNow {
public:
    void raise() { raised_.store(true, std::memory_order_release); }
    [[nodiscard]] bool raised() const { return raised_.load(std::memory_order_acquire); }
    // Whether it was raised; lowers it.
    [[nodiscard]] bool take() { return raised_.exchange(false, std::memory_order_acq_rel); }

private:
    std::atomic<bool> raised_{false};
};

// When the poll after this one leaves.
enum class NextPoll {
    AtOnce,      // the service has more news and the cursor moved
    AtNextTick,
};

// The polling period from the config, bounded as the schedule says.
[[nodiscard]] std::chrono::seconds poll_period(const db::SharedConnection& connection);

// One poll: asks the service and records its answer. Blocks on the request;
// takes the database lock only for single writes, never across the request.
// A request that fails once `stopped` says so was ended by the stop: it is no
// failure worth an Error line.
[[nodiscard]] NextPoll poll_once(const db::SharedConnection& connection, const client::Client& client,
                                 const std::function<bool()>& stopped = {});

// Runs the task: reads the period, then polls on the schedule until
// `stopped()` answers true (checked before each poll) or a sleep of `clock`
// reports a stop. Any one thread; the engine's stop fails a request under
// way through the client's cancel flag. `poll_now`, when given, must outlive
// the task.
void poll_server(const db::SharedConnection& connection, const client::Client& client, SyncClock& clock,
                 const std::function<bool()>& stopped, PollNow* poll_now = nullptr);

}  // namespace vantro_core::sync::poll_server
