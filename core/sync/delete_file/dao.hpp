// Database reads of the sync engine's delete-file step.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/timestamp.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::sync::delete_file::dao {

// The path of a deletion order that is due at `now`, or none. One lock period.
std::optional<std::filesystem::path> due_deletion(const db::SharedConnection& connection, Timestamp now);

struct OrphanCopy {
    std::int64_t id = 0;  // row id in file_resolutions
    std::optional<std::string> location;
    friend bool operator==(const OrphanCopy&, const OrphanCopy&) = default;
};

// One stored copy that no file owns any more, or none; on a connection whose
// lock the caller holds, inside its transaction. Errors, a column that cannot
// be read included, go to the caller.
std::expected<std::optional<OrphanCopy>, db::DbError> orphan_copy(db::Connection& connection);

// Removes the deletion order of the path (its stored text); gives the number
// of orders removed (0 or 1) or the database error, which the caller decides
// about. On a connection whose lock the caller holds.
std::expected<int, db::DbError> remove_pending_deletion(db::Connection& connection, std::string_view path);

}  // namespace vantro_core::sync::delete_file::dao
