/*
 * Turns rows of the albums and file_resolutions tables into typed records and looks up stored
 * copies of files. Columns are read by name through a RowReader, whose error is checked once the
 * record is complete, before anything is returned. Both lookups answer only copies recorded as
 * healthy and run on a connection that the caller supplies. A failed query or an unreadable column
 * ends in impossible() rather than in an error value, so callers handle only found or not found.
 * The recorded status can be compared with the file on disk through current_status.
 */
#include "core/db/models.hpp"

#include "core/checksum.hpp"
#include "core/db/common.hpp"
#include "core/db/sql_value.hpp"
#include "core/fatal.hpp"

#include <fcntl.h>
#include <fmt/format.h>

namespace vantro_core::db {
namespace {

// Stops the program when a row reader met a column it cannot read.
void check_read(const RowReader& reader, std::string_view record) {
    if (reader.error()) impossible(fmt::format("read {} row: {}", record, *reader.error()));
}

}  // namespace

// The query must select every column named here, in whatever order; one that is left out stops the
// program, just as a value of the wrong form does.
AlbumRow AlbumRow::from_row(const Row& row) {
    RowReader r(row);
    AlbumRow album{
        .id = r.get<AlbumId>("id"),
        .caption = r.get<std::string>("caption"),
        .last_opened = r.get<Timestamp>("last_opened"),
        .web_id = r.get<std::optional<std::int64_t>>("web_id"),
        .sync_cursor = r.get<std::int64_t>("sync_cursor"),
        .secret = r.get<std::optional<crypto::AlbumSecret>>("secret"),
        .is_encrypted = r.get<bool>("is_encrypted"),
        .cover_album_file_id = r.get<std::optional<std::int64_t>>("cover_album_file_id"),
        .has_cover_photo = r.get<bool>("has_cover_photo"),
        .mode = r.get<AlbumMode>("mode"),
        .eco_mode = r.get<bool>("eco_mode"),
        .join_time = r.get<Timestamp>("join_time"),
    };
    // The reads above go straight into the fields, even after one has failed, so this check must
    // stay between them and the return.
    check_read(r, "albums");
    return album;
}

FileResolutionRow FileResolutionRow::from_row(const Row& row) {
    RowReader r(row);
    FileResolutionRow copy{
        .id = r.get<std::int64_t>("id"),
        .file_id = r.get<std::optional<FileId>>("file_id"),
        .resolution = r.get<Resolution>("resolution"),
        .payload_last_known_location = r.get<std::optional<std::string>>("payload_last_known_location"),
        .checksum = r.get<std::optional<Checksum>>("checksum"),
        .status = r.get<FileResolutionStatus>("status"),
        .last_file_write = r.get<std::optional<Timestamp>>("last_file_write"),
        .size = r.get<std::optional<std::int64_t>>("size"),
    };
    check_read(r, "file_resolutions");
    return copy;
}

std::optional<FileResolutionRow> FileResolutionRow::select_at_path(Connection& connection,
                                                                   const std::filesystem::path& path) {
    // The file_id condition leaves out copies that belong to no file, even when they are healthy
    // and their path matches.
    const std::string sql =
        fmt::format("select {} from file_resolutions where payload_last_known_location = ?1 and status = ?2 "
                    "and file_id is not null",
                    columns);
    // The lambda gathers the failures of prepare, bind and step into one result, so that a single
    // check below deals with them all.
    auto result = [&]() -> std::expected<std::optional<FileResolutionRow>, DbError> {
        auto statement = connection.prepare(sql);
        if (!statement) return std::unexpected(std::move(statement).error());
        // Bytes of the path that are not UTF-8 become U+FFFD before the comparison, so such a path
        // matches only a location stored with the same replacement.
        auto bound = bind_text_and_status_params(*statement, to_utf8_lossy(path.native()),
                                                 FileResolutionStatus::Healthy);
        if (!bound) return std::unexpected(std::move(bound).error());
        auto stepped = statement->step();
        if (!stepped) return std::unexpected(std::move(stepped).error());
        if (!*stepped) return std::nullopt;
        // The row is a view of the statement, so it is converted here, while the statement still
        // exists.
        return from_row(Row(*statement));
    }();
    if (!result) impossible(fmt::format("select file_resolutions at path failed: {}", result.error()));
    return std::move(*result);
}

// Several copies may match, and the query sets no order, so callers must not rely on one. No match
// gives an empty vector.
std::vector<FileResolutionRow> FileResolutionRow::select_by_file_and_resolution(Connection& connection,
                                                                                FileId file_id,
                                                                                Resolution resolution) {
    const std::string sql =
        fmt::format("select {} from file_resolutions where file_id = ?1 and resolution = ?2 and status = ?3", columns);
    auto result = common::detail::query_all(connection, sql,
                                            std::tuple{file_id, resolution, FileResolutionStatus::Healthy},
                                            [](const Row& row) { return from_row(row); });
    if (!result) impossible(fmt::format("select file_resolutions by file and resolution failed: {}", result.error()));
    return std::move(*result);
}

// With a location, the answer comes from the disk and the stored status is ignored: a row marked
// bad_checksum is reported healthy once the file's checksum matches again. The row itself is not
// updated.
FileResolutionStatus FileResolutionRow::current_status() const {
    if (!payload_last_known_location) return status;
    const int fd = ::open(payload_last_known_location->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileResolutionStatus::FileMissing;
    auto on_disk = checksum::checksum_file(fd);
    if (!on_disk) return FileResolutionStatus::FileMissing;
    // Reached only after the file was read, so a missing file without a checksum still answers
    // FileMissing.
    if (!checksum) impossible("a stored copy with a location has no checksum");
    return *on_disk == *checksum ? FileResolutionStatus::Healthy : FileResolutionStatus::BadChecksum;
}

}  // namespace vantro_core::db
