/*
 * Runs the SQL that records a copy on disk as healthy and that finds or drops the queued deletion
 * of a path. Both tables look a location up by its text, so callers pass the text location_text
 * gives for the path.
 */
#include "core/db/stored_copies/stored_copies.hpp"

#include "core/base/fatal.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

namespace vantro_core::db::stored_copies {

std::string location_text(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

[[nodiscard]] std::expected<int, DbError> record_healthy_copy(Connection& connection, FileId file, Resolution resolution,
                                                std::string_view location, const Checksum& checksum, std::int64_t size,
                                                Timestamp last_file_write) {
    // The inner select picks one row, the lowest id when several stale rows match, so one call
    // revives at most one copy. A row that is already healthy does not match.
    auto revived = connection.execute(
        "update file_resolutions set status = ?4, checksum = ?5, size = ?6, last_file_write = ?7 "
        "where id = (select id from file_resolutions where file_id = ?1 and resolution = ?2 "
        "and payload_last_known_location = ?3 and status <> ?4 order by id limit 1)",
        file, resolution, location, FileResolutionStatus::Healthy, checksum, size, last_file_write);
    // An error or a revived row ends the call here. Only an update that matched nothing goes on to
    // the insert, which keeps the two statements from both writing a row.
    if (!revived || *revived != 0) return revived;
    return connection.execute(
        "insert into file_resolutions (file_id, resolution, payload_last_known_location, status, checksum, size, "
        "last_file_write) values (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        file, resolution, location, FileResolutionStatus::Healthy, checksum, size, last_file_write);
}

[[nodiscard]] std::expected<bool, DbError> has_deletion_order(Connection& connection, std::string_view location) {
    struct Found {};
    // No column is needed, so an empty Found stands for the row and its presence is the answer.
    auto found = common::detail::query_first(connection, "select 1 from pending_deletions where path = ?1",
                                             std::tuple{location}, [](const Row&) { return Found{}; });
    if (!found) return environmental_or_impossible(std::move(found).error(), "select pending_deletions failed");
    return found->has_value();
}

[[nodiscard]] std::expected<int, DbError> remove_pending_deletion(Connection& connection, std::string_view path) {
    return connection.execute("delete from pending_deletions where path = ?1", path);
}

}  // namespace vantro_core::db::stored_copies
