// Database reads of the sync engine's delete-file step.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/stored_copies/stored_copies.hpp"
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

// Removes the deletion order of the path: the stored-copies operation of
// that name (core/db/stored_copies/stored_copies.hpp), which writing
// resolution content uses as well.
using db::stored_copies::remove_pending_deletion;

}  // namespace vantro_core::sync::delete_file::dao
