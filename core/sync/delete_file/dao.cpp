/*
 * Reads and changes the queue in pending_deletions and the record of stored copies in
 * file_resolutions. A caller first takes a due order, asks whether a copy that a file still owns
 * records its path, and then drops or postpones the order; with nothing due, it has one ownerless
 * copy turned into an order. A null file_id is what marks a copy as ownerless. Paths are matched
 * as text, so the spelling in both tables has to agree. The functions given a shared connection
 * lock it themselves, while orphan_copy works under its caller's lock.
 */
#include "core/sync/delete_file/dao.hpp"

#include "core/base/sink_log.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/file/app_storage.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <optional>
#include <string>

namespace vantro_core::sync::delete_file::dao {

[[nodiscard]] std::expected<std::optional<std::filesystem::path>, db::DbError> due_deletion(const db::SharedConnection& connection,
                                                                              Timestamp now) {
    // Orders whose row did not read were left aside (core/sync/unreadable_rows.hpp).
    static const std::string sql = "select id, path from pending_deletions where not_before <= ?1 and " +
                                   not_set_aside("id", "pending_deletions") + " limit 1";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    // Filled in when the id was read and the path was not: without an id there is no row to set
    // aside.
    std::optional<std::int64_t> unreadable;
    auto found = db::common::select_at_most_one_helper(
        connection, sql, std::tuple{now}, [&](const db::Row& row) -> std::expected<std::filesystem::path, db::DbError> {
            db::RowReader r(row);
            const auto id = r.get<std::int64_t>(0);
            if (r.error()) return std::unexpected(*r.error());
            auto path = r.get<std::filesystem::path>(1);
            if (r.error()) {
                unreadable = id;
                return std::unexpected(*r.error());
            }
            return path;
        });
    // A failure of the database itself is passed on unchanged. An unreadable row is set aside, so
    // that the next call's query skips it; with limit 1 the same row could otherwise come back
    // each time and hold up the orders behind it. This call still ends in an error.
    if (!found && unreadable && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "pending_deletions", *unreadable, std::move(found).error()));
    }
    return found;
}

[[nodiscard]] std::expected<std::optional<OrphanCopy>, db::DbError> orphan_copy(db::Connection& connection) {
    return db::common::detail::query_first(
        connection, "select id, payload_last_known_location from file_resolutions where file_id is null limit 1",
        std::tuple{}, [](const db::Row& row) -> std::expected<OrphanCopy, db::DbError> {
            db::RowReader r(row);
            OrphanCopy copy{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
            // A null location is a valid value here and gives an empty optional, not an error.
            if (r.error()) return std::unexpected(*r.error());
            return copy;
        });
}

[[nodiscard]] std::expected<bool, db::DbError> is_path_in_use(const db::SharedConnection& connection, std::string_view path) {
    auto locked = connection.lock();
    // Orphans are left out by the file_id condition, so a path recorded by an ownerless row alone
    // does not count as in use. The mapper reads no column: that a row exists is the whole answer.
    auto found = db::common::detail::query_first(
        *locked, "select checksum from file_resolutions where payload_last_known_location = ?1 and file_id is not null",
        std::tuple{path}, [](const db::Row&) -> std::expected<bool, db::DbError> { return true; });
    if (!found) return std::unexpected(std::move(found).error());
    return found->has_value();
}

void remove_pending_deletion(const db::SharedConnection& connection, std::string_view path) {
    auto locked = connection.lock();
    // Passing the plain connection selects the stored-copies overload brought in by the header,
    // not this function again.
    sink_log::sink_log_expect(remove_pending_deletion(*locked, path));
}

void postpone_deletion(const db::SharedConnection& connection, std::string_view path, Timestamp not_before) {
    auto locked = connection.lock();
    sink_log::sink_log_expect(
        locked->execute("update pending_deletions set not_before = ?2 where path = ?1", path, not_before));
}

[[nodiscard]] std::expected<bool, db::DbError> reap_one_orphan(const db::SharedConnection& connection,
                                                 const std::filesystem::path& app_storage, Timestamp now) {
    // Declared before the transaction and so destroyed after it, which keeps the lock held during
    // a rollback on an early return.
    auto locked = connection.lock();
    auto transaction = db::Transaction::begin(*locked);
    if (!transaction) return std::unexpected(std::move(transaction).error());
    auto orphan = orphan_copy(*locked);
    if (!orphan) return std::unexpected(std::move(orphan).error());
    if (!*orphan) return false;  // the guard rolls the empty transaction back

    // The location was copied into the orphan, so it outlives the row deleted here.
    auto deleted = locked->execute("delete from file_resolutions where id = ?1", (*orphan)->id);
    if (!deleted) return std::unexpected(std::move(deleted).error());
    sink_log::sink_log_expect(deleted);

    // Only the program's own copies go; a copy in the user's folders (as the
    // file system reaches it, whatever the stored spelling) stays on disk.
    const auto& location = (*orphan)->location;
    // Without a location there is no file to remove, and the row's deletion is all that gets
    // committed.
    if (location && file::lies_inside_resolved(std::filesystem::path(*location), app_storage)) {
        // The stored spelling is queued, not the resolved one, so later look-ups by path compare
        // the same text.
        sink_log::sink_log(locked->execute(
            "insert into pending_deletions (path, not_before) values (?1, ?2) on conflict(path) do nothing", *location,
            now));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed).error());
    return true;
}

}  // namespace vantro_core::sync::delete_file::dao
