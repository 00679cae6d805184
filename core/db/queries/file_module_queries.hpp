// Database reads of the modules that record stored copies and album files:
// re-evaluating a path, deriving a resolution, writing resolution content,
// deleting a photo for everyone and adding an album file.
//
// Functions that take a SharedConnection are one lock period each; functions
// that take a Connection& or a Statement& run under the caller's lock, inside
// its transaction. Unless said otherwise a failure other than "no row" stops
// the program.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/file_meta.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vantro_core::db {

namespace reeval_path {
// A copy of a known file whose bytes have this checksum, or none.
[[nodiscard]] std::expected<std::optional<FileResolutionRow>, DbError> known_copy_with_checksum(
    const SharedConnection& connection, const Checksum& checksum);
}  // namespace reeval_path

namespace derive {
// The healthy copy of the file of the lowest quality that is not below
// `wanted` (for screen: screen, else full, else original; never a
// thumbnail), or none.
[[nodiscard]] std::expected<std::optional<FileResolutionRow>, DbError> best_source_copy(
    const SharedConnection& connection, FileId file, Resolution wanted);
}  // namespace derive

namespace safe_write_file_resolution_content_everywhere {

// The location of a healthy copy of (file, resolution), or none.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, DbError> current_healthy_location(
    const SharedConnection& connection, FileId file, Resolution resolution);

// True when a healthy copy of (file, resolution) exists.
[[nodiscard]] std::expected<bool, DbError> healthy_copy_exists(const SharedConnection& connection, FileId file,
                                                               Resolution resolution);

struct AlbumHoldingFile {
    AlbumId album = 0;
    bool album_file_is_cover = false;  // this album file is the album's cover
    friend bool operator==(const AlbumHoldingFile&, const AlbumHoldingFile&) = default;
};

// The albums holding the file, in no particular order.
[[nodiscard]] std::expected<std::vector<AlbumHoldingFile>, DbError> albums_holding_file(
    const SharedConnection& connection, FileId file);

struct AlbumFileOfFile {
    AlbumMode album_mode = AlbumMode::Filesystem;
    std::int64_t album_file_id = 0;
    command::FileMeta meta;
    friend bool operator==(const AlbumFileOfFile&, const AlbumFileOfFile&) = default;
};

// The album files of the file with their album's mode, in no particular order.
[[nodiscard]] std::expected<std::vector<AlbumFileOfFile>, DbError> album_files_of_file(
    const SharedConnection& connection, FileId file);

}  // namespace safe_write_file_resolution_content_everywhere

namespace delete_for_everyone {

struct AlbumFileAndFingerprint {
    std::int64_t album_file_id = 0;
    WebContentFingerprint fingerprint;
    friend bool operator==(const AlbumFileAndFingerprint&, const AlbumFileAndFingerprint&) = default;
};

// The album file of `file` in `album` and the file's fingerprint, or none
// when the album does not hold the file.
[[nodiscard]] std::expected<std::optional<AlbumFileAndFingerprint>, DbError> album_file_and_fingerprint(
    const SharedConnection& connection, AlbumId album, FileId file);

using safe_write_file_resolution_content_everywhere::album_files_of_file;

}  // namespace delete_for_everyone

namespace add_album_file {

// Inserts an album file unless the (file, album) pair exists:
// ?1 file, ?2 album, ?3 meta JSON text, ?4 author user id or NULL, ?5 time added.
inline constexpr std::string_view insert_album_file_sql =
    "INSERT INTO album_files (file_id, album_id, meta, author_id, added_time)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(file_id, album_id) DO NOTHING\n"
    "RETURNING id;";

// ?1 file, ?2 album.
inline constexpr std::string_view conflicting_album_file_sql =
    "select id from album_files where file_id = ?1 and album_id = ?2";

// Runs the prepared insert_album_file_sql once: the new album file's id, none
// when the pair already existed, or the error (a foreign-key violation among
// them), which the caller handles.
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> query_inserted_album_file_id(
    Statement& statement, FileId file, AlbumId album, const command::FileMeta& meta,
    std::optional<std::int64_t> author_id, Timestamp added_time);

// Runs the prepared conflicting_album_file_sql once: the existing album
// file's id, or the error (no row included).
[[nodiscard]] std::expected<std::int64_t, DbError> query_conflicting_album_file_id(Statement& statement, FileId file,
                                                                     AlbumId album);

}  // namespace add_album_file

}  // namespace vantro_core::db
