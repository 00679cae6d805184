// The album journals in the database: local entries, the album's last
// activity, and the placeholders of entries known only by their index.
//
// A journal entry is a row of journal_entries: `content` is the entry's
// GroupCommandLog as JSON text (core/command/group_command.hpp), NULL while
// the entry is known only by its server index (status leeched); a local entry
// has no journal_index until the sync engine pushes it.
//
// Every function here runs on a connection whose lock the caller holds,
// usually inside the caller's transaction; none takes the lock, begins or
// commits a transaction, or raises an event.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/command/group_command.hpp"
#include "core/db/sqlite/sqlite.hpp"

#include <cstdint>
#include <expected>

namespace vantro_core::db::common {

// The most placeholders one call of insert_leeching_entries writes: a server
// count, however large, costs at most this many rows per call, so a caller
// can release the lock between runs; the callers call again until every
// index has its row.
inline constexpr std::int32_t max_leeching_entries_per_call = 10'000;

// A log of a command built on this device: the current UTC time, no author.
command::GroupCommandLog new_local_log(command::GroupCommand command);

// Inserts the log as a new entry of the album's journal with that status and
// no journal index. Gives the changed-row count or the error; logs nothing.
[[nodiscard]] std::expected<int, DbError> insert_journal_entry(Connection& connection, const command::GroupCommandLog& log,
                                                 AlbumId album_id, JournalEntryStatus status);

// For the photo commands (SetFileLocal, EditFile) moves the album's
// last_activity up to the log's time, never down, and answers true (an album
// without row is logged as an ignored error). Any other command: false,
// nothing runs. A failed update is given, for the caller to roll back.
[[nodiscard]] std::expected<bool, DbError> bump_album_last_activity(Connection& connection, AlbumId album_id,
                                                                    const command::GroupCommandLog& log);

// Appends a local entry: inserts it with status executed, then bumps the
// album's last activity. A failed insert or update is given, for the caller
// to roll back; nothing is logged.
[[nodiscard]] std::expected<void, DbError> append_journal_entry(Connection& connection, AlbumId album_id,
                                                                command::GroupCommandLog log);

// The highest journal index of the album's entries, -1 when none has one.
// An environmental failure (core/base/db_error.hpp) is given; any other
// failure stops the program ("select max journal_index failed").
[[nodiscard]] std::expected<std::int32_t, DbError> highest_journal_index(Connection& connection, AlbumId album_id);

// The server reports `server_count` entries in the album's journal: writes a
// leeched placeholder for each index above the highest one known here, up to
// server_count - 1, at most max_leeching_entries_per_call of them. Indexes
// already stored stay as they are; gaps below the highest known index are not
// filled. Logs one Info line per call that writes any (target
// vantro_core::db::common): "Inserting {count} leeching journal entries of
// album {album}, indexes {first} to {last}". A database failure stops the
// program.
void insert_leeching_entries(Connection& connection, AlbumId album_id, std::int32_t server_count);
// insert_leeching_entries that gives a database failure (of the read of the
// highest index, or of an insert) to the caller instead of stopping the
// program; the placeholders written before it stay for the caller's
// transaction to roll back. Answers whether every index up to
// server_count - 1 now has a row (false: the bound cut the run short).
[[nodiscard]] std::expected<bool, DbError> try_insert_leeching_entries(Connection& connection, AlbumId album_id,
                                                                       std::int32_t server_count);

}  // namespace vantro_core::db::common
