#include "core/sync/prepare_file/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::sync::prepare_file::dao {

[[nodiscard]] std::expected<std::optional<PendingFile>, db::DbError> next_pending_file(const db::SharedConnection& connection) {
    return db::common::select_at_most_one_helper(
        connection, "select id, album_id, path from pending_files limit 1", std::tuple{},
        [](const db::Row& row) -> std::expected<PendingFile, db::DbError> {
            db::RowReader r(row);
            PendingFile file{r.get<std::int64_t>(0), r.get<AlbumId>(1), r.get<std::filesystem::path>(2)};
            if (r.error()) return std::unexpected(*r.error());
            return file;
        });
}

[[nodiscard]] std::expected<void, db::DbError> delete_pending_file(const db::SharedConnection& connection, std::int64_t id) {
    auto locked = connection.lock();
    auto deleted = locked->execute("delete from pending_files where id = ?1", id);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return {};
}

}  // namespace vantro_core::sync::prepare_file::dao
