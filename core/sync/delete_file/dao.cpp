#include "core/sync/delete_file/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::sync::delete_file::dao {

std::optional<std::filesystem::path> due_deletion(const db::SharedConnection& connection, Timestamp now) {
    return db::common::select_at_most_one_helper(
        connection, "select path from pending_deletions where not_before <= ?1 limit 1", std::tuple{now},
        [](const db::Row& row) { return row.get<std::filesystem::path>(0); });
}

std::expected<std::optional<OrphanCopy>, db::DbError> orphan_copy(db::Connection& connection) {
    return db::common::detail::query_first(
        connection, "select id, payload_last_known_location from file_resolutions where file_id is null limit 1",
        std::tuple{}, [](const db::Row& row) -> std::expected<OrphanCopy, db::DbError> {
            db::RowReader r(row);
            OrphanCopy copy{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return copy;
        });
}

}  // namespace vantro_core::sync::delete_file::dao
