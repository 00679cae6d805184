// The database side of the notification polling task: the reads that decide
// what to ask the service, and the writes that record its news.
//
// Every function takes the SharedConnection's lock for its own statements and
// releases it before returning; none raises an event. A database failure is
// given to the caller: the task keeps running whatever the database does.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/ids.hpp"
#include "core/client/sync_records.hpp"
#include "core/db/queries/tickets.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <optional>

namespace vantro_core::sync::poll_server::dao {

// The smallest sync cursor of the online albums, or none when no album is
// online. One lock period.
[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> poll_cursor(
    const db::SharedConnection& connection);

// Seconds between two polls, from the config row, as stored (it may be zero
// or negative). One lock period; a missing config row stops the program
// ("config holds this value").
[[nodiscard]] std::expected<std::int64_t, db::DbError> poll_interval(const db::SharedConnection& connection);

// The album's journal on the service holds `journal_entry_count` entries:
// placeholders for every index above the highest one known here
// (db::common::try_insert_leeching_entries), in bounded runs of one
// transaction and one hold of the lock each. Answers once every index has its
// row; on a failure the runs committed before it stay.
[[nodiscard]] std::expected<void, db::DbError> record_journal_length(const db::SharedConnection& connection,
                                                                     AlbumId album, std::int32_t journal_entry_count);

// A piece that the service asks this device to upload, for the album file of
// `album` whose file has the piece's fingerprint, marked if_recently_requested.
// Gives the rows inserted: 0 when the album does not hold that file, or when
// a row for that album file, resolution and piece exists (it stays as it was).
[[nodiscard]] std::expected<int, db::DbError> add_requested_piece(const db::SharedConnection& connection,
                                                                  AlbumId album,
                                                                  const client::FileResolutionPieceDto& piece);

// Stores one download ticket for the album; a ticket whose id or url is
// stored already is skipped without error. ForeignKeyViolation when the
// album has no row here.
[[nodiscard]] std::expected<void, db::common::InsertTicketsError> insert_download_ticket(
    const db::SharedConnection& connection, AlbumId album, client::TransferTicket ticket);

// The ticket's pieces are downloadable: they are no longer offered for upload
// from the album's files (its requested pieces of the ticket's resolution go).
[[nodiscard]] std::expected<void, db::DbError> forget_requested_pieces(const db::SharedConnection& connection,
                                                                       AlbumId album,
                                                                       const client::TransferTicket& ticket);

// Raises the album's sync cursor to `cursor`; a cursor at or above it stays.
[[nodiscard]] std::expected<void, db::DbError> advance_sync_cursor(const db::SharedConnection& connection,
                                                                   AlbumId album, std::int64_t cursor);

}  // namespace vantro_core::sync::poll_server::dao
