// Database reads of the sync engine's prepare-file step.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

namespace vantro_core::sync::prepare_file::dao {

// A file that the user added to an album and the sync engine has not taken in yet.
struct PendingFile {
    std::int64_t id = 0;  // row id in pending_files
    AlbumId album_id = 0;
    std::filesystem::path path;
    friend bool operator==(const PendingFile&, const PendingFile&) = default;
};

// One pending file (whichever SQLite gives first), or none when no file
// waits. One lock period.
[[nodiscard]] std::expected<std::optional<PendingFile>, db::DbError> next_pending_file(
    const db::SharedConnection& connection);

// Deletes the pending row. One lock period; the database's error, if any,
// goes to the caller.
[[nodiscard]] std::expected<void, db::DbError> delete_pending_file(const db::SharedConnection& connection, std::int64_t id);

}  // namespace vantro_core::sync::prepare_file::dao
