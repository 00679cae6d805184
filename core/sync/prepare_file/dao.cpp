/*
 * Reads and deletes rows of pending_files for a step that takes one row per run. The read skips
 * rows that were set aside, and a row whose columns do not convert is passed by its id to
 * set_aside, with the error still going to the caller. Deleting is a separate call, so the caller
 * decides when a row is done.
 */
#include "core/sync/prepare_file/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <optional>
#include <string>

namespace vantro_core::sync::prepare_file::dao {

[[nodiscard]] std::expected<std::optional<PendingFile>, db::DbError> next_pending_file(const db::SharedConnection& connection) {
    // Rows that did not read were left aside (core/sync/unreadable_rows.hpp).
    static const std::string sql =
        "select id, album_id, path from pending_files where " + not_set_aside("id", "pending_files") + " limit 1";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    std::optional<std::int64_t> unreadable;
    auto found = db::common::select_at_most_one_helper(
        connection, sql, std::tuple{}, [&](const db::Row& row) -> std::expected<PendingFile, db::DbError> {
            db::RowReader r(row);
            const auto id = r.get<std::int64_t>(0);
            // Without an id there is no row to set aside, so unreadable stays empty and the error
            // goes back unchanged.
            if (r.error()) return std::unexpected(*r.error());
            PendingFile file{id, r.get<AlbumId>(1), r.get<std::filesystem::path>(2)};
            if (r.error()) {
                unreadable = id;
                return std::unexpected(*r.error());
            }
            return file;
        });
    // Other database errors are returned as they are and leave the row eligible for the next read.
    if (!found && unreadable && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "pending_files", *unreadable, std::move(found).error()));
    }
    return found;
}

[[nodiscard]] std::expected<void, db::DbError> delete_pending_file(const db::SharedConnection& connection, std::int64_t id) {
    auto locked = connection.lock();
    auto deleted = locked->execute("delete from pending_files where id = ?1", id);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return {};
}

}  // namespace vantro_core::sync::prepare_file::dao
