// The four synchronisation counters, counted in one statement.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/base/timestamp.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <expected>

namespace vantro_core::db::common {

// Counts, over the album files of online filesystem albums (archived albums
// and the master album never count):
//   planned_for_upload    files with pieces that other devices requested from
//                         this computer (each file once);
//   planned_for_download  files missing pieces, at least one of which a live
//                         download ticket of one of the file's counted albums
//                         covers (same resolution, the piece listed in the
//                         ticket, expiry later than now);
//   waiting_for_peer      files missing pieces of which no live ticket covers any;
// and pending_files, the files queued for adding in any album.
// One statement under one lock period; no transaction, no event. An
// environmental failure is answered; any other stops the program.
[[nodiscard]] std::expected<SyncCounts, DbError> get_sync_counts(const SharedConnection& connection);

// The same count with `now` as the time that decides which download tickets
// are live (the sync engine passes its own clock's time).
[[nodiscard]] std::expected<SyncCounts, DbError> get_sync_counts(const SharedConnection& connection, Timestamp now);

// The same count on a connection whose lock the caller holds, so that it can
// read other things under the same lock period; a failure is returned, not
// fatal.
[[nodiscard]] std::expected<SyncCounts, DbError> count_sync_counts(Connection& connection, Timestamp now);

}  // namespace vantro_core::db::common
