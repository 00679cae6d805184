/*
 * Writes journal rows of two kinds: local commands with their JSON text, and rows without content
 * for indexes known from a server count. Appending inserts first and then moves the album's
 * activity, leaving at the first error, so an insert whose second step failed is undone just by
 * the caller's rollback. The placeholder run reads the highest stored index and continues above
 * it. Its progress therefore lives in the table alone, and repeated calls resume by themselves.
 */
#include "core/db/queries/journal.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

namespace vantro_core::db::common {
namespace {

constexpr std::string_view log_target = "vantro_core::db::common";

// Commands outside these two, such as a new title or nickname, leave the album's activity time
// alone.
bool counts_as_activity(const command::GroupCommand& command) {
    return std::holds_alternative<command::GroupCommand::SetFileLocal>(command.value) ||
           std::holds_alternative<command::GroupCommand::EditFile>(command.value);
}

}  // namespace

command::GroupCommandLog new_local_log(command::GroupCommand command) {
    return command::GroupCommandLog{now_utc(), std::move(command), std::nullopt};
}

[[nodiscard]] std::expected<int, DbError> insert_journal_entry(Connection& connection, const command::GroupCommandLog& log,
                                                 AlbumId album_id, JournalEntryStatus status) {
    return connection.execute("insert into journal_entries (content, album_id, status) values (?1, ?2, ?3)",
                              log.to_json_text(), album_id, status);
}

[[nodiscard]] std::expected<bool, DbError> bump_album_last_activity(Connection& connection, AlbumId album_id,
                                                      const command::GroupCommandLog& log) {
    if (!counts_as_activity(log.command)) return false;
    // With 5000 stored, a log of time 4000 leaves 5000 and one of 6000 gives 6000, so logs may
    // arrive in any order.
    const auto changed = VANTRO_TRY(connection.execute(
        "update albums set last_activity = max(last_activity, ?1) where id = ?2", log.time, album_id));
    // SQLite counts a matched row even when its value stays the same, so zero changes means that
    // the album has no row, not that the log was older.
    sink_log::sink_log_expect(changed);
    return true;
}

[[nodiscard]] std::expected<void, DbError> append_journal_entry(Connection& connection, AlbumId album_id,
                                                  command::GroupCommandLog log) {
    // For an album without a row the foreign key refuses the entry here, so the bump is not
    // reached.
    VANTRO_TRY_VOID(insert_journal_entry(connection, log, album_id, JournalEntryStatus::Executed));
    VANTRO_TRY_VOID(bump_album_last_activity(connection, album_id, log));
    return {};
}

[[nodiscard]] std::expected<std::int32_t, DbError> highest_journal_index(Connection& connection, AlbumId album_id) {
    // MAX over no rows is NULL, which COALESCE turns into -1, so that the next index comes out as
    // 0.
    auto highest = detail::query_first(connection,
                                       "select COALESCE(MAX(journal_index), -1) from journal_entries where album_id=?1",
                                       std::tuple{album_id}, [](const Row& row) { return row.get<std::int32_t>(0); });
    if (!highest) return environmental_or_impossible(std::move(highest).error(), "select max journal_index failed");
    // An aggregate without GROUP BY yields one row even for an empty journal, so a missing row
    // cannot come from the data.
    if (!*highest) impossible(fmt::format("select max journal_index failed: {}", DbError::no_row()));
    return **highest;
}

void insert_leeching_entries(Connection& connection, AlbumId album_id, std::int32_t server_count) {
    // Just the error is looked at; whether the run was cut short is not passed on.
    if (auto inserted = try_insert_leeching_entries(connection, album_id, server_count); !inserted) {
        impossible(fmt::format("insert leeching journal entry failed: {}", inserted.error()));
    }
}

[[nodiscard]] std::expected<bool, DbError> try_insert_leeching_entries(Connection& connection, AlbumId album_id,
                                                                       std::int32_t server_count) {
    const std::int32_t highest = VANTRO_TRY(highest_journal_index(connection, album_id));
    // In 64 bits: neither highest + 1 nor the bound can overflow.
    const std::int64_t first = std::int64_t{highest} + 1;
    // With highest 4 and a count of 7, first is 5 and end 7: indexes 5 and 6 are written. An empty
    // journal and a count of 25000 give 0 to 9999.
    const std::int64_t end = std::min<std::int64_t>(server_count, first + max_leeching_entries_per_call);
    if (first < end) {
        // One line per run: a large album would otherwise write a line per entry.
        log::info(log_target, "Inserting {} leeching journal entries of album {}, indexes {} to {}", end - first,
                  album_id, first, end - 1);
    }
    for (std::int64_t index = first; index < end; ++index) {
        VANTRO_TRY_VOID(connection.execute(
            "insert into journal_entries (album_id, journal_index, status) values (?1, ?2, ?3) on conflict do nothing",
            album_id, index, JournalEntryStatus::Leeched));
    }
    // Also true when nothing was written: highest 4 with a count of 5 makes first and end both 5.
    return end >= server_count;
}

}  // namespace vantro_core::db::common
