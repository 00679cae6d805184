#include "core/sync/poll_server/poll_server.hpp"

#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/client/answer_log.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/poll_server/dao.hpp"
#include "core/sync/repeated_failures.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantro_core::sync::poll_server {
namespace {

void warn_unrecorded(std::string_view what, AlbumId album, const db::DbError& error) {
    log::warn(log_target, "Poll server : could not record {} of {}, its news will come again: {}", what,
              log_forms::album_id(album), error);
}

// Records the news of one known album, all but its cursor. False when a
// database failure left part of it unrecorded (a ticket refused because the
// album went meanwhile is no such failure).
bool record_group_news(const db::SharedConnection& connection, AlbumId album, const client::GroupNews& news) {
    bool recorded = true;
    if (auto placeholders = dao::record_journal_length(connection, album, news.journal_entry_count); !placeholders) {
        warn_unrecorded("the journal length", album, placeholders.error());
        recorded = false;
    }
    for (const auto& piece : news.recently_requested_files) {
        auto added = dao::add_requested_piece(connection, album, piece);
        if (!added) recorded = false;
        sink_log::sink_log(added);
    }
    for (const auto& ticket : news.online) {
        auto stored = dao::insert_download_ticket(connection, album, ticket);
        if (!stored) {
            if (const auto* refused = std::get_if<ForeignKeyViolation>(&stored.error())) {
                sink_log::log_ignored_error(log_forms::foreign_key_violation(*refused));
            } else {
                warn_unrecorded(fmt::format("the download ticket {}", ticket.id), album,
                                std::get<db::DbError>(stored.error()));
                recorded = false;
            }
        }
        // Downloadable pieces are no longer offered for upload from here,
        // whether or not the ticket itself could be kept.
        if (auto forgotten = dao::forget_requested_pieces(connection, album, ticket); !forgotten) {
            warn_unrecorded(fmt::format("the requested pieces of the download ticket {}", ticket.id), album,
                            forgotten.error());
            recorded = false;
        }
        log::info(log_target, "Received a download ticket");
    }
    return recorded;
}

// Records the news of every known group; false when a database failure left
// some of it unrecorded (that group's cursor then stays).
bool record_news(const db::SharedConnection& connection, const client::NotificationResponse& answer) {
    std::vector<std::int64_t> groups;
    groups.reserve(answer.groups.size());
    for (const auto& entry : answer.groups) groups.push_back(entry.first);
    std::ranges::sort(groups);  // a stable order for the log

    bool recorded = true;
    for (const std::int64_t group : groups) {
        auto album = db::common::get_album_id_by_web_id(connection, group);
        if (!album) {
            log::warn(log_target, "Poll server : could not look up the album of group {}, its news will come again: {}",
                      group, album.error());
            recorded = false;
            continue;
        }
        if (!*album) continue;  // not an album of this device: nothing of it is recorded
        if (!record_group_news(connection, **album, answer.groups.at(group))) {
            recorded = false;
            continue;
        }
        if (auto advanced = dao::advance_sync_cursor(connection, **album, answer.next_query_since); !advanced) {
            warn_unrecorded("the sync cursor", **album, advanced.error());
            recorded = false;
        }
    }
    return recorded;
}

}  // namespace

[[nodiscard]] std::chrono::seconds poll_period(const db::SharedConnection& connection) {
    auto interval = dao::poll_interval(connection);
    if (!interval) {
        log::warn(log_target, "Poll server : could not read the polling interval, polling every {} s: {}",
                  default_period.count(), interval.error());
        return default_period;
    }
    return std::clamp(std::chrono::seconds(*interval), shortest_period, longest_period);
}

namespace {

// poll_once, telling the task whether the poll failed (the request, the
// answer, the cursor read or recording the news), for the task to collapse
// repeated failures and back off.
[[nodiscard]] NextPoll poll_once_noting(const db::SharedConnection& connection, const client::Client& client,
                                        const std::function<bool()>& stopped, bool& failed) {
    failed = true;
    auto since = dao::poll_cursor(connection);
    if (!since) {
        log::warn(log_target, "Poll server : could not read the sync cursors: {}", since.error());
        return NextPoll::AtNextTick;
    }
    failed = false;
    if (!*since) return NextPoll::AtNextTick;  // no album is online

    auto answer = client::call(client, client::endpoints::notifications_user, client::NotificationRequest{**since});
    if (!answer) {
        if (stopped && stopped()) return NextPoll::AtNextTick;
        failed = true;
        log::error(log_target, "Poll server : some err with the query");
        return NextPoll::AtNextTick;
    }
    if (answer->is_null()) return NextPoll::AtNextTick;  // a 204: nothing new
    auto news = client::NotificationResponse::from_json_value(*answer);
    if (!news) {
        failed = true;
        log::error(log_target, "Poll server : failed to parse server response json {}",
                   client::loggable_answer(*answer, client::AnswerLayout::Indented));
        return NextPoll::AtNextTick;
    }

    // Unrecorded news comes again: a full disk must not make every poll
    // write its lines anew, nor poll at once for more.
    if (!record_news(connection, *news)) {
        failed = true;
        return NextPoll::AtNextTick;
    }
    if (!news->to_be_continued) return NextPoll::AtNextTick;
    // The next request at once is worth sending only when it asks from
    // elsewhere: with the same `since` it would bring the same news, for ever.
    auto next = dao::poll_cursor(connection);
    if (!next) {
        log::warn(log_target, "Poll server : could not read the sync cursors: {}", next.error());
        return NextPoll::AtNextTick;
    }
    if (*next && **next != **since) return NextPoll::AtOnce;
    log::info(log_target, "Poll server : more news follow but the cursor stays at {}; asking at the next tick",
              **since);
    return NextPoll::AtNextTick;
}

}  // namespace

[[nodiscard]] NextPoll poll_once(const db::SharedConnection& connection, const client::Client& client,
                                 const std::function<bool()>& stopped) {
    bool failed = false;
    return poll_once_noting(connection, client, stopped, failed);
}

void poll_server(const db::SharedConnection& connection, const client::Client& client, SyncClock& clock,
                 const std::function<bool()>& stopped, PollNow* poll_now) {
    const std::chrono::seconds period = poll_period(connection);
    const client::MonotonicClock::time_point start = clock.now();
    std::int64_t next_tick = 0;  // tick k falls due at start + k x period
    bool wait_for_tick = false;
    // Polls that keep failing alike (the service unreachable) write their
    // lines once; the repeats are summed up every repeat_summary_period and
    // when a poll succeeds again.
    RepeatedFailures repeats(repeat_summary_period);
    // The longest run of ticks a failing task leaves out.
    const std::int64_t most_ticks_left_out = std::max<std::int64_t>(longest_failure_wait / period - 1, 0);
    std::int64_t failures = 0;  // failed polls in a row
    std::int64_t left_out = 0;  // the ticks the last failure's wait left out
    const std::function<bool()> woken = [poll_now] { return poll_now != nullptr && poll_now->raised(); };
    while (!stopped()) {
        if (wait_for_tick) {
            const auto due = start + period * next_tick;
            ++next_tick;
            if (due > clock.now() && !clock.sleep_until_woken(due, woken)) return;
            if (stopped()) return;
        }
        if (poll_now != nullptr && poll_now->take()) {
            // Whatever made the polls fail may be gone: this poll leaves now,
            // as the first of a run, and the next one at the first tick after it.
            if (failures > 1) {
                log::info(log_target, "Poll server : asked to poll at once, ending the back-off after {} failed polls",
                          failures);
            }
            failures = 0;
            left_out = 0;
            next_tick = (clock.now() - start) / period + 1;
        }
        bool failed = false;
        wait_for_tick = poll_once_noting(connection, client, stopped, failed) == NextPoll::AtNextTick;
        if (!failed) {
            repeats.succeeded();
            failures = 0;
            left_out = 0;
            continue;
        }
        const auto now = clock.now();
        repeats.failed(now);
        // A first failure waits for the next tick, like a success; each
        // further one in a row doubles the wait, leaving out the ticks in
        // between (and any that fell due meanwhile), so that a service that
        // keeps failing, or flooding, is asked ever less often, while the
        // schedule itself never shifts.
        if (++failures > 1) {
            left_out = std::min(2 * left_out + 1, most_ticks_left_out);
            const std::int64_t first_not_due = (now - start) / period + 1;
            next_tick = std::max(next_tick, first_not_due) + left_out;
        }
    }
}

}  // namespace vantro_core::sync::poll_server
