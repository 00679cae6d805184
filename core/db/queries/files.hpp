// Shared data access of files, stored copies and pieces: recording a file,
// letting copies go (orphaning: the copy's file_id becomes NULL and the sync
// engine's delete step later removes it from disk; nothing here deletes a
// file on disk), scheduling pieces for download, and the inputs of the
// download policy.
//
// Functions that take a Connection& run on a connection whose lock the
// caller holds, usually inside the caller's transaction; they neither lock,
// begin nor commit. Functions that take a SharedConnection take the lock for
// their own statement (one lock period, no transaction). None raises an event.
// Failures the schema makes impossible stop the program; the few that are
// logged and dropped are said so.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/piece_counts.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/download_policy/download_policy.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vantro_core::db::common {

// ---- On a locked connection -------------------------------------------------

// The id of the file with this content key: a new row (pending_report_held 1)
// or, when a file with the same fingerprint exists, that row, left exactly as
// it was (its key, capture time and piece counts stay). A failing insert
// stops the program.
FileId insert_file(Connection& connection, const Checksum& key, std::optional<Timestamp> capture_time,
                   const command::PieceCounts& piece_counts);
// insert_file that gives a database failure to the caller instead of stopping
// the program.
[[nodiscard]] std::expected<FileId, DbError> try_insert_file(Connection& connection, const Checksum& key,
                                               std::optional<Timestamp> capture_time,
                                               const command::PieceCounts& piece_counts);

// Called after an album file of `file` went away. While a filesystem album
// still holds the file nothing changes; when only archived albums (and
// possibly the master album) hold it, every copy except its thumbnails is
// orphaned and all its pieces are deleted; when no album or only the master
// album holds it, the files row is deleted (its album files and pieces go
// with it, its copies become orphans). Failures stop the program
// ("orphan non-thumbnail file_resolutions failed", "delete file_pieces
// failed", "delete files row failed").
void prune_file(Connection& connection, FileId file);

// Why prune_file could not finish: the statement that failed ("select album
// modes of file failed", "orphan non-thumbnail file_resolutions failed",
// "delete file_pieces failed", "delete files row failed") and its error.
struct PruneFileError {
    std::string_view failed_step;
    DbError error;
    friend bool operator==(const PruneFileError&, const PruneFileError&) = default;
};

// prune_file that gives the first failure to the caller instead of stopping
// the program. Statements before the failing one stay done; the caller's
// transaction decides whether they are kept.
[[nodiscard]] std::expected<void, PruneFileError> try_prune_file(Connection& connection, FileId file);

// Called before a new copy of (file, resolution) is recorded: deletes the
// pieces of that resolution, orphans every copy that is not healthy, and,
// when a healthy copy lies outside the app storage folder, also orphans the
// healthy copies inside it (their locations begin with the folder followed by
// "/"). A healthy copy in app storage stays while no copy outside exists.
// Failures stop the program ("delete file_pieces failed", "orphan replaced
// file_resolutions failed").
// An environmental failure is given, for the caller to roll back; any other
// stops the program ("orphan replaced file_resolutions failed").
[[nodiscard]] std::expected<void, DbError> orphan_replaced_resolutions(Connection& connection, FileId file,
                                                                       Resolution resolution);

// Adds the pieces of (file, resolution) that are still missing as pieces to
// fetch (last_request_time 0, request_count 0): indexes 0 to n - 1, n being
// the file's piece count for that resolution, 1 when it has none. Existing
// piece rows stay as they are. Nothing happens for an unknown file. A failing
// insert ends the call with its error (earlier inserts stay done: the caller's
// transaction decides whether they are kept).
[[nodiscard]] std::expected<void, DbError> schedule_resolution_pieces(Connection& connection, FileId file,
                                                                      Resolution resolution);

// Schedules the pieces of the best resolution this device can show for a
// file: original for JPEG, PNG, WebP, GIF and BMP originals, full for every
// other name (TIFF, DNG, HEIC, AVIF, unknown or no extension), judged by the
// original file name of one of its album files. A file in no album is left
// alone. Only the page asks for it, so every failure that SQLite reports for
// its reads (the meta, the piece counts) is given (core/base/page_error.hpp);
// a stored meta or piece count that does not read back stops the program
// ("select album_files meta failed", "select files failed"). A failing insert
// is given as schedule_resolution_pieces gives it.
[[nodiscard]] std::expected<void, DbError> schedule_best_resolution_download(Connection& connection, FileId file);

// ---- Taking the lock themselves ---------------------------------------------

// Deletes every piece of (file, resolution); a failure is logged ("Ignored
// error: {}").
void delete_resolution_pieces(const SharedConnection& connection, FileId file, Resolution resolution);

// Sets the status of one stored copy. A failure stops the program.
void set_file_resolution_status(const SharedConnection& connection, std::int64_t file_resolution_id,
                                FileResolutionStatus status);

// The checksum of the first copy that belongs to a file and was recorded at
// exactly this location text, or none (a location that only orphans use
// gives none).
[[nodiscard]] std::expected<std::optional<Checksum>, DbError> checksum_at_location(const SharedConnection& connection,
                                                                                   std::string_view location);

// The user's download policy (not compiled yet) with its root folder set from
// the configured local storage root (none: the default root folder). A
// missing config row or a policy that is not valid UTF-8 stops the program;
// a failed read is answered.
[[nodiscard]] std::expected<download_policy::DownloadPolicy, DbError> get_download_policy_and_root(
    const SharedConnection& connection);

// The policy inputs of an album file: the album's caption; the author's
// nickname in that album (for an album file without author, the user's
// global nickname), none when there is none; the time added. An unknown album
// file stops the program ("select policy_album_inputs failed"); a failed read
// is answered.
[[nodiscard]] std::expected<PolicyAlbumInputs, DbError> policy_album_inputs(const SharedConnection& connection,
                                                                            std::int64_t album_file_id);

// ---- A file by its fingerprint ----------------------------------------------

inline constexpr std::string_view file_id_and_key_by_fingerprint_sql =
    "select id, key from files where web_content_fingerprint = ?1";

// Reads a row of file_id_and_key_by_fingerprint_sql; a column that cannot be
// read stops the program.
std::pair<FileId, Checksum> file_id_and_key_row(const Row& row);

// The id and content key of the file with this fingerprint, or none. One
// lock period.
[[nodiscard]] std::expected<std::optional<std::pair<FileId, Checksum>>, DbError> file_id_and_key(
    const SharedConnection& connection, const WebContentFingerprint& fingerprint);

}  // namespace vantro_core::db::common

template <>
struct fmt::formatter<vantro_core::db::common::PruneFileError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const vantro_core::db::common::PruneFileError& e, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(fmt::format("{}: {}", e.failed_step, e.error), ctx);
    }
};
