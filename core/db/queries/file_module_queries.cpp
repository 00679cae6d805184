/*
 * Finds stored copies and album files by file, checksum or album and turns each result row into a
 * typed value. The reads that take a SharedConnection run one select each, through a select helper
 * or under a lock taken here. The two functions on a prepared Statement belong together: the
 * insert is tried first, and when it gives no id the second looks up the row that stood in its
 * way. Column values pass through a row callback, so a column that does not convert becomes an
 * error and not a half-filled struct.
 */
#include "core/db/queries/file_module_queries.hpp"

#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <sqlite3.h>

namespace vantro_core::db {
namespace {

// Reads columns by position, so a query that uses it must select exactly
// FileResolutionRow::columns, as both callers do.
FileResolutionRow copy_row(const Row& row) { return FileResolutionRow::from_row(row); }

}  // namespace

namespace reeval_path {
// Rows with a null file_id are copies cut loose from their file and do not count. Several copies
// may share a checksum; without an order, limit 1 gives whichever SQLite meets first.
[[nodiscard]] std::expected<std::optional<FileResolutionRow>, DbError> known_copy_with_checksum(const SharedConnection& connection,
                                                                                  const Checksum& checksum) {
    return common::select_at_most_one_helper(
        connection,
        fmt::format("select {} from file_resolutions where checksum = ?1 and file_id is not null limit 1",
                    FileResolutionRow::columns),
        std::tuple{checksum}, copy_row);
}
}  // namespace reeval_path

namespace derive {
// Quality is compared through resolution_values, not through the resolution ids themselves. With
// healthy copies of quality 1 and 3 and a wanted quality of 2, the first is filtered out and the
// ascending order gives 3. If `wanted` has no row there, the subquery is NULL, the comparison is
// never true and the answer is none.
[[nodiscard]] std::expected<std::optional<FileResolutionRow>, DbError> best_source_copy(const SharedConnection& connection,
                                                                          FileId file, Resolution wanted) {
    return common::select_at_most_one_helper(connection,
                                             fmt::format("select {}\n"
                                                         "from file_resolutions\n"
                                                         "join resolution_values rv on rv.id = file_resolutions.resolution\n"
                                                         "where file_resolutions.file_id = ?1\n"
                                                         "and file_resolutions.status = ?2\n"
                                                         "and rv.quality >= (\n"
                                                         "select quality from resolution_values where id = ?3\n"
                                                         ")\n"
                                                         "order by rv.quality asc\n"
                                                         "limit 1",
                                                         FileResolutionRow::columns),
                                             std::tuple{file, FileResolutionStatus::Healthy, wanted}, copy_row);
}
}  // namespace derive

namespace safe_write_file_resolution_content_everywhere {

// More than one healthy row can match, each with its own location; the query sets no order among
// them.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, DbError> current_healthy_location(
    const SharedConnection& connection, FileId file, Resolution resolution) {
    return common::select_at_most_one_helper(
        connection,
        "select payload_last_known_location from file_resolutions where file_id = ?1 and resolution = ?2 and "
        "status = ?3 limit 1",
        std::tuple{file, resolution, FileResolutionStatus::Healthy},
        [](const Row& row) { return row.get<std::filesystem::path>(0); });
}

[[nodiscard]] std::expected<bool, DbError> healthy_copy_exists(const SharedConnection& connection, FileId file,
                                                 Resolution resolution) {
    // No column of the row is needed: an empty type leaves the optional's presence as the whole
    // answer.
    struct Exists {};
    auto found = VANTRO_TRY(common::select_at_most_one_helper(
        connection, "select 1 from file_resolutions where file_id = ?1 and resolution = ?2 and status = ?3",
        std::tuple{file, resolution, FileResolutionStatus::Healthy}, [](const Row&) { return Exists{}; }));
    return found.has_value();
}

// The cover test uses `is` and not `=`: for an album without a cover the left side is NULL, and
// `=` would give NULL where a bool is read, while `is` gives 0. With cover 7, album file 7 gives 1
// and album file 8 gives 0.
[[nodiscard]] std::expected<std::vector<AlbumHoldingFile>, DbError> albums_holding_file(const SharedConnection& connection,
                                                                          FileId file) {
    return common::select_all_helper(
        connection,
        "select af.album_id, a.cover_album_file_id is af.id from album_files af join albums a on a.id = af.album_id "
        "where af.file_id = ?1",
        std::tuple{file}, [](const Row& row) -> std::expected<AlbumHoldingFile, DbError> {
            // RowReader keeps a failed read until error() is asked, so the struct may be used only
            // after that check. The braces evaluate left to right, in column order.
            RowReader r(row);
            AlbumHoldingFile album{r.get<AlbumId>(0), r.get<bool>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return album;
        });
}

[[nodiscard]] std::expected<std::vector<AlbumFileOfFile>, DbError> album_files_of_file(const SharedConnection& connection,
                                                                         FileId file) {
    // The named guard holds the lock until the last row has been read and converted, meta
    // included.
    auto locked = connection.lock();
    return common::detail::query_all(*locked,
                                     "select a.mode, af.id, af.meta from album_files af\n"
                                     "join albums a on a.id = af.album_id\n"
                                     "where af.file_id = ?1",
                                     std::tuple{file}, [](const Row& row) -> std::expected<AlbumFileOfFile, DbError> {
                                         RowReader r(row);
                                         AlbumFileOfFile album_file{r.get<AlbumMode>(0), r.get<std::int64_t>(1),
                                                                    r.get<command::FileMeta>(2)};
                                         if (r.error()) return std::unexpected(*r.error());
                                         return album_file;
                                     });
}

}  // namespace safe_write_file_resolution_content_everywhere

namespace delete_for_everyone {
// The pair (file_id, album_id) is unique, as the conflict target of insert_album_file_sql
// requires, so the first row is the only one.
[[nodiscard]] std::expected<std::optional<AlbumFileAndFingerprint>, DbError> album_file_and_fingerprint(
    const SharedConnection& connection, AlbumId album, FileId file) {
    auto locked = connection.lock();
    return common::detail::query_first(
        *locked,
        "select af.id, f.web_content_fingerprint from album_files af join files f on f.id = af.file_id where "
        "af.album_id = ?1 and af.file_id = ?2",
        std::tuple{album, file}, [](const Row& row) -> std::expected<AlbumFileAndFingerprint, DbError> {
            RowReader r(row);
            AlbumFileAndFingerprint found{r.get<std::int64_t>(0), r.get<WebContentFingerprint>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return found;
        });
}
}  // namespace delete_for_everyone

namespace add_album_file {

// Arguments are bound in the order ?1 to ?5 of insert_album_file_sql; another statement must keep
// that order.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> query_inserted_album_file_id(
    Statement& statement, FileId file, AlbumId album, const command::FileMeta& meta,
    std::optional<std::int64_t> author_id, Timestamp added_time) {
    // The statement is reused, and SQLite refuses to bind to one that has been stepped and not
    // reset. The return value only repeats an error of the previous run, so it is not checked.
    sqlite3_reset(statement.raw());
    if (auto bound = statement.bind_all(file, album, meta, author_id, added_time); !bound) {
        return std::unexpected(std::move(bound).error());
    }
    auto stepped = statement.step();
    if (!stepped) return std::unexpected(std::move(stepped).error());
    // On a conflict DO NOTHING inserts nothing and RETURNING gives no row, so the first step
    // already ends the statement.
    if (!*stepped) return std::optional<std::int64_t>{};
    // The id has to be read before run() below steps past this row.
    auto id = Row(statement).get<std::int64_t>(0);
    if (!id) return std::unexpected(std::move(id).error());
    // Steps to the end so that the insert is complete before the caller goes on.
    if (auto rest = statement.run(); !rest) return std::unexpected(std::move(rest).error());
    return std::optional<std::int64_t>(*id);
}

// Meant for the case where the insert gave no id. Under the same lock and transaction the pair
// must then exist, so a missing row is an error here and not an empty answer.
[[nodiscard]] std::expected<std::int64_t, DbError> query_conflicting_album_file_id(Statement& statement, FileId file,
                                                                     AlbumId album) {
    sqlite3_reset(statement.raw());
    if (auto bound = statement.bind_all(file, album); !bound) return std::unexpected(std::move(bound).error());
    auto stepped = statement.step();
    if (!stepped) return std::unexpected(std::move(stepped).error());
    if (!*stepped) return std::unexpected(DbError::no_row());
    // The statement still stands on its row here; the reset at the start of the next call ends
    // that read.
    return Row(statement).get<std::int64_t>(0);
}

}  // namespace add_album_file

}  // namespace vantro_core::db
