// Database reads of the sync engine's delete-file step.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/stored_copies/stored_copies.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::sync::delete_file::dao {

// The path of a deletion order that is due at `now`, or none. One lock period.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, db::DbError> due_deletion(
    const db::SharedConnection& connection, Timestamp now);

struct OrphanCopy {
    std::int64_t id = 0;  // row id in file_resolutions
    std::optional<std::string> location;
    friend bool operator==(const OrphanCopy&, const OrphanCopy&) = default;
};

// One stored copy that no file owns any more, or none; on a connection whose
// lock the caller holds, inside its transaction. Errors, a column that cannot
// be read included, go to the caller.
[[nodiscard]] std::expected<std::optional<OrphanCopy>, db::DbError> orphan_copy(db::Connection& connection);

// Removes the deletion order of the path: the stored-copies operation of
// that name (core/db/stored_copies/stored_copies.hpp), which writing
// resolution content uses as well.
using db::stored_copies::remove_pending_deletion;

// Whether a stored copy of some file (in any status) records this path; the
// database's error goes to the caller. One lock period.
[[nodiscard]] std::expected<bool, db::DbError> is_path_in_use(const db::SharedConnection& connection, std::string_view path);

// Removes the path's deletion order; the outcome goes to sink_log_expect.
// One lock period.
void remove_pending_deletion(const db::SharedConnection& connection, std::string_view path);

// Moves the path's deletion order to `not_before`; the outcome goes to
// sink_log_expect. One lock period.
void postpone_deletion(const db::SharedConnection& connection, std::string_view path, Timestamp not_before);

// In one transaction: deletes one stored copy that no file owns and, when its
// location lies in `app_storage` (resolved: core/file/app_storage.hpp,
// lies_inside_resolved), queues that location for deletion due at `now`,
// keeping an order already queued for it. Answers whether an orphan was
// found. A failure to read, delete or commit rolls everything back and goes
// to the caller; a failed queue insert is logged as ignored.
[[nodiscard]] std::expected<bool, db::DbError> reap_one_orphan(const db::SharedConnection& connection,
                                                 const std::filesystem::path& app_storage, Timestamp now);

}  // namespace vantro_core::sync::delete_file::dao
