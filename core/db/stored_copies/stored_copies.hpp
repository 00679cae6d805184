// Recording stored copies: what re-evaluating a path and writing resolution
// content share when they record a healthy copy at a location.
//
// Every function runs on a connection whose lock the caller holds, inside the
// caller's transaction; none begins or commits one, nor raises an event.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/db/sqlite/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantro_core::db::stored_copies {

// The text under which a path is stored in payload_last_known_location and
// pending_deletions.path: its bytes, each sequence that is not UTF-8 replaced
// by U+FFFD.
std::string location_text(const std::filesystem::path& path);

// Records a healthy copy of (file, resolution) at `location` with this
// checksum, size and last write. A row of the same file, resolution and
// location in another status (a stale copy, say file_missing after the user
// deleted an earlier copy there, or bad_checksum after an edit that is now
// undone) is brought back to healthy with these values instead of a second
// row being added beside it, so the old row never becomes an orphan at a path
// that a healthy copy uses. Gives the number of rows written (1 expected) or
// the database error, for instance a uniqueness violation when another
// healthy copy is recorded at the location.
[[nodiscard]] std::expected<int, DbError> record_healthy_copy(Connection& connection, FileId file, Resolution resolution,
                                                std::string_view location, const Checksum& checksum, std::int64_t size,
                                                Timestamp last_file_write);

// True when a deletion order is queued for the location: a file that a write
// of resolution content created and has not recorded (yet, or ever, when the
// write was cut short). An environmental failure is answered; any other stops
// the program ("select pending_deletions failed").
[[nodiscard]] std::expected<bool, DbError> has_deletion_order(Connection& connection, std::string_view location);

// Removes the deletion order of the path (its stored text); gives the number
// of orders removed (0 or 1) or the database error, which the caller decides
// about. On a connection whose lock the caller holds.
[[nodiscard]] std::expected<int, DbError> remove_pending_deletion(Connection& connection, std::string_view path);

}  // namespace vantro_core::db::stored_copies
