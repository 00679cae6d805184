// The schema history of vantro.db.
//
// The file carries its schema version in "PRAGMA user_version". Step n brings
// version n - 1 to n; each step runs in its own "BEGIN DEFERRED" transaction
// together with "PRAGMA user_version = n", so a step and its version number
// are committed together or not at all. A new file runs all steps from 0.
#pragma once

#include "core/base/db_error.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>

namespace vantro_core::db::migrations {

// The version the program's schema has.
inline constexpr std::int64_t latest_version = 30;

// Brings the schema up to `target` (normally the latest version; tests ask
// for an older one to build files as earlier programs left them).
//
// Registers the SQL functions that the steps use on the connection first.
// Then, one step per lock period: reads the version (0 when it cannot be
// read); when it is, as an unsigned number, at or above `target` (so a file
// at a higher version, written by a newer program, or at a negative version),
// stops; else runs the next step and its version update in one transaction,
// logs "migrating from db v {}" (Info, target vantro_core::db::migrations)
// with the version before the step, and commits.
//
// On failure the open transaction is rolled back and the error returned; the
// steps committed before stay, so the file keeps the version of the last one
// and the failed step runs again at the next call.
[[nodiscard]] std::expected<void, DbError> migrate(const SharedConnection& connection, std::int64_t target = latest_version);

// Creates, when missing, the indexes that only make reads faster: they are
// not part of the versioned schema and change nothing that its constraints
// accept or refuse. Runs only on a file at the latest version (a newer
// program's schema is left alone). Failures are returned.
//
//   index_file_resolutions_healthy_file_id_resolution_status:
//     file_resolutions (file_id, resolution, status) of the healthy copies,
//     for finding a file's healthy copy of a resolution without reading the
//     rows of its other copies. The status, the same in every entry, is a
//     column too so that a search that names it needs no row at all.
//   index_files_pending_report_held:
//     the files still to report as held, so that the report step's check at
//     every idle pass reads only those instead of every file.
[[nodiscard]] std::expected<void, DbError> ensure_read_indexes(const SharedConnection& connection);

}  // namespace vantro_core::db::migrations
