/*
 * Keeps the rows of files, of their stored copies (file_resolutions) and of their pieces
 * (file_pieces), and reads the settings and album details that a download policy works with. A
 * file is inserted once per fingerprint, the schedule functions add its missing piece rows, and
 * pruning or replacing a copy removes them again. Copies given up while the file stays are not
 * deleted but orphaned: file_id becomes null and the row keeps its location. Functions on a
 * Connection& take no lock and open no transaction, so their several writes hold together only
 * inside the caller's; those on a SharedConnection lock for themselves.
 */
#include "core/db/queries/files.hpp"

#include "core/base/fatal.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/fingerprint.hpp"
#include "core/image_utils/photo_format.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

namespace vantro_core::db::common {
namespace {

// Piece indexes are unsigned 16-bit numbers, so no file has more pieces than this.
constexpr std::uint64_t max_pieces_per_resolution = std::numeric_limits<PieceIndex>::max() + 1ULL;

}  // namespace

// For callers that cannot go on without the row: any failure of try_insert_file stops the program.
FileId insert_file(Connection& connection, const Checksum& key, std::optional<Timestamp> capture_time,
                   const command::PieceCounts& piece_counts) {
    auto id = try_insert_file(connection, key, capture_time, piece_counts);
    if (!id) impossible(fmt::format("insert files failed: {}", id.error()));
    return *id;
}

// The fingerprint is computed from the key, so inserting the same key twice meets the conflict.
// `set key = key` assigns the stored key to itself: it changes nothing, but makes RETURNING give
// the id of the existing row, which DO NOTHING would not. The existing row also keeps its
// capture_time and piece_counts; those passed in the second time are dropped.
[[nodiscard]] std::expected<FileId, DbError> try_insert_file(Connection& connection, const Checksum& key,
                                               std::optional<Timestamp> capture_time,
                                               const command::PieceCounts& piece_counts) {
    const WebContentFingerprint fingerprint = file::web_content_fingerprint(key.bytes);
    auto id = detail::query_first(
        connection,
        "insert into files (key, web_content_fingerprint, capture_time, piece_counts) values (?1, ?2, ?3, ?4) "
        "on conflict(web_content_fingerprint) do update set key = key returning id",
        std::tuple{key, fingerprint, capture_time, piece_counts.to_json()},
        [](const Row& row) { return row.get<FileId>(0); });
    if (!id) return std::unexpected(std::move(id).error());
    // The upsert always returns the row it inserted or kept.
    if (!*id) return std::unexpected(DbError::no_row());
    return **id;
}

void prune_file(Connection& connection, FileId file) {
    if (auto pruned = try_prune_file(connection, file); !pruned) impossible(fmt::format("{}", pruned.error()));
}

// What is left of the file depends on the albums that hold it now, so an album file that is going
// away must be deleted before the call. One filesystem album keeps everything, even if archived
// albums hold the file too. With an archived album but no filesystem one, only the thumbnail
// copies stay attached. With neither, the files row itself goes. The order of the checks carries
// this precedence.
[[nodiscard]] std::expected<void, PruneFileError> try_prune_file(Connection& connection, FileId file) {
    auto modes = detail::query_all(
        connection, "select distinct a.mode from albums a join album_files af on af.album_id = a.id where af.file_id = ?1",
        std::tuple{file}, [](const Row& row) { return row.get<AlbumMode>(0); });
    if (!modes) return std::unexpected(PruneFileError{"select album modes of file failed", std::move(modes).error()});
    // Distinct modes make this list very short, so a linear search is enough.
    const auto held_in = [&](AlbumMode mode) { return std::ranges::find(*modes, mode) != modes->end(); };

    if (held_in(AlbumMode::Filesystem)) return {};
    if (held_in(AlbumMode::Archived)) {
        // The rows survive with their locations but no longer belong to the file, so lookups by
        // file_id or with `file_id is not null` pass them over.
        auto orphaned = connection.execute(
            "update file_resolutions set file_id = null where file_id = ?1 and resolution <> ?2", file,
            Resolution::Thumbnail);
        if (!orphaned) {
            return std::unexpected(
                PruneFileError{"orphan non-thumbnail file_resolutions failed", std::move(orphaned).error()});
        }
        // Pieces of all resolutions go, those of the thumbnail included. If this fails, the update
        // above has already run, and the caller has to roll it back.
        auto deleted = connection.execute("delete from file_pieces where file_id = ?1", file);
        if (!deleted) return std::unexpected(PruneFileError{"delete file_pieces failed", std::move(deleted).error()});
        return {};
    }
    auto deleted = connection.execute("delete from files where id = ?1", file);
    if (!deleted) return std::unexpected(PruneFileError{"delete files row failed", std::move(deleted).error()});
    return {};
}

// Unhealthy copies of the resolution are always orphaned. Healthy ones inside app storage are
// orphaned only if another healthy copy lies outside it, and healthy ones outside always stay.
// With healthy copies at app_storage/a and photos/a the first is let go; with app_storage/a alone
// it stays, so this never orphans the last healthy copy. An environmental failure is returned, any
// other stops the program.
[[nodiscard]] std::expected<void, DbError> orphan_replaced_resolutions(Connection& connection, FileId file,
                                                         Resolution resolution) {
    auto deleted = connection.execute("delete from file_pieces where file_id = ?1 and resolution = ?2", file, resolution);
    if (!deleted) return environmental_or_impossible(deleted.error(), "delete file_pieces failed");

    auto locations = detail::query_all(
        connection,
        "select payload_last_known_location from file_resolutions where file_id = ?1 and resolution = ?2 and status = ?3",
        std::tuple{file, resolution, FileResolutionStatus::Healthy},
        [](const Row& row) { return row.get<std::filesystem::path>(0); });
    if (!locations) {
        return environmental_or_impossible(locations.error(), "select healthy file_resolutions locations failed");
    }
    const std::filesystem::path app_storage = connection.app_storage_dir();
    // Without a healthy copy the list is empty and this is false, so the update below touches only
    // unhealthy rows.
    const bool outside = std::ranges::any_of(*locations, [&](const std::filesystem::path& location) {
        return file::is_outside_app_storage(location, app_storage);
    });

    // Locations are stored as text, so the folder is compared as text; the
    // separator makes a sibling folder whose name only begins the same way
    // ("app_storage2") no prefix match.
    const std::string prefix = to_utf8_lossy(app_storage.native()) + "/";
    // substr and length both count characters, so a folder name outside ASCII still compares
    // correctly. LIKE would not do here: `_` and `%` in a folder name would act as wildcards.
    auto orphaned = connection.execute(
        "update file_resolutions set file_id = null where file_id = ?1 and resolution = ?2 and (status <> ?3 or "
        "(?4 and substr(payload_last_known_location, 1, length(?5)) = ?5))",
        file, resolution, FileResolutionStatus::Healthy, outside, prefix);
    if (!orphaned) return environmental_or_impossible(orphaned.error(), "orphan replaced file_resolutions failed");
    return {};
}

namespace {

// Inserts the rows of pieces 0 to count - 1 of (file, resolution) that are
// missing.
[[nodiscard]] std::expected<void, DbError> insert_resolution_pieces(Connection& connection, FileId file,
                                                                    Resolution resolution,
                                                                    const command::PieceCounts& counts) {
    // An unknown count is taken as 1, so that at least piece 0 is inserted, while a stored count
    // of 0 inserts nothing. The cap keeps the cast to PieceIndex from wrapping: a count of 70000
    // becomes 65536, and the last index is 65535.
    const std::uint64_t count = std::min<std::uint64_t>(counts.get(resolution).value_or(1), max_pieces_per_resolution);
    // Prepared once and run for each piece. A piece that already has a row keeps its
    // last_request_time and request_count, so scheduling again does not start them over.
    auto statement = connection.prepare(
        "INSERT INTO file_pieces (file_id, resolution, piece_index, last_request_time, request_count) "
        "VALUES (?1, ?2, ?3, 0, 0) ON CONFLICT DO NOTHING");
    if (!statement) return std::unexpected(std::move(statement).error());
    for (std::uint64_t i = 0; i < count; ++i) {
        // Needed from the second round on, because a statement that has run takes no new bindings
        // until it is reset.
        sqlite3_reset(statement->raw());
        VANTRO_TRY_VOID(statement->bind_all(file, resolution, static_cast<PieceIndex>(i)));
        VANTRO_TRY_VOID(statement->run());
    }
    return {};
}

}  // namespace

[[nodiscard]] std::expected<void, DbError> schedule_resolution_pieces(Connection& connection, FileId file, Resolution resolution) {
    const auto row = VANTRO_TRY(FileRow::select_by_id(connection, file));
    // A file that no longer exists is no error; there is nothing to schedule.
    if (!row) return {};
    return insert_resolution_pieces(connection, file, resolution, row->piece_counts);
}

// Chooses the resolution from the file extension in the meta of one album file, whichever SQLite
// gives first. A file that no album holds, or whose files row is gone, is left alone and counts as
// success.
[[nodiscard]] std::expected<void, DbError> schedule_best_resolution_download(Connection& connection, FileId file) {
    auto meta = detail::query_first(connection, "select meta from album_files where file_id = ?1 limit 1",
                                    std::tuple{file}, [](const Row& row) { return row.get<command::FileMeta>(0); });
    if (!meta) return reported_or_impossible(std::move(meta).error(), "select album_files meta failed");
    if (!*meta) return {};

    const auto extension = (*meta)->extension();
    const auto format = extension ? image_utils::format_from_extension(*extension) : std::nullopt;
    using image_utils::PhotoFormat;
    // An empty optional equals none of these formats, so a missing or unknown extension falls to
    // Resolution::Full. A png gives Original; a format outside this list gives Full.
    const bool original_is_shown = format == PhotoFormat::Jpeg || format == PhotoFormat::Png ||
                                   format == PhotoFormat::Webp || format == PhotoFormat::Gif ||
                                   format == PhotoFormat::Bmp;
    // The page's own read of the piece counts (schedule_resolution_pieces
    // reads the whole row under the sync steps' policy).
    auto counts = detail::query_first(connection, "select piece_counts from files where id = ?1", std::tuple{file},
                                      [](const Row& row) { return row.get<command::PieceCounts>(0); });
    if (!counts) return reported_or_impossible(std::move(counts).error(), "select files failed");
    if (!*counts) return {};
    return insert_resolution_pieces(connection, file, original_is_shown ? Resolution::Original : Resolution::Full,
                                    **counts);
}

// The caller learns nothing of a failure: the result goes to sink_log and the piece rows stay as
// they were.
void delete_resolution_pieces(const SharedConnection& connection, FileId file, Resolution resolution) {
    auto locked = connection.lock();
    auto deleted = locked->execute("delete from file_pieces where file_id = ?1 and resolution = ?2", file, resolution);
    sink_log::sink_log(deleted);
}

// An id without a row updates nothing and passes silently; only a failed statement stops the
// program.
void set_file_resolution_status(const SharedConnection& connection, std::int64_t file_resolution_id,
                                FileResolutionStatus status) {
    auto locked = connection.lock();
    auto updated = locked->execute("update file_resolutions set status = ?1 where id = ?2", status, file_resolution_id);
    if (!updated) impossible(fmt::format("update file_resolutions status failed: {}", updated.error()));
}

// The location is compared as text, so it must be spelled as it was stored; another path to the
// same file finds nothing. Orphaned copies are skipped.
[[nodiscard]] std::expected<std::optional<Checksum>, DbError> checksum_at_location(const SharedConnection& connection,
                                                                     std::string_view location) {
    return select_at_most_one_helper(
        connection, "select checksum from file_resolutions where payload_last_known_location = ?1 and file_id is not null",
        std::tuple{location}, [](const Row& row) { return row.get<Checksum>(0); });
}

// Policy and root come from one select, so they always belong to the same state of the config row.
// A failed read is returned, but a missing row or a policy text that does not parse stops the
// program.
[[nodiscard]] std::expected<download_policy::DownloadPolicy, DbError> get_download_policy_and_root(
    const SharedConnection& connection) {
    struct Stored {
        std::string policy;
        std::optional<std::string> root;
    };
    auto stored = VANTRO_TRY(detail::query_first(
        *connection.lock(), "select download_policy, local_storage_root from config", std::tuple{},
        [](const Row& row) -> std::expected<Stored, DbError> {
            // The policy's own reader checks the text, so it is taken as bytes here.
            auto policy = row.value(0);
            if (!policy) return std::unexpected(std::move(policy).error());
            // Checked by hand because value() gives the raw column, and only a Text value may be
            // read through `text`.
            if (policy->type != ValueType::Text) {
                return std::unexpected(DbError::conversion_failure("download_policy", invalid_type(policy->type)));
            }
            auto root = row.get<std::optional<std::string>>(1);
            if (!root) return std::unexpected(std::move(root).error());
            // The policy text is copied into a string here because it is parsed only after the
            // query is over.
            return Stored{std::string(policy->text), std::move(*root)};
        }));
    if (!stored) impossible("the config row is missing");
    auto policy = download_policy::DownloadPolicy::from_sql_value(stored->policy);
    if (!policy) impossible(policy.error());
    // The app storage folder comes from the connection and not from the config row, so it has to
    // be set after parsing.
    policy->set_app_storage_dir(connection.app_storage_dir());
    if (stored->root) {
        policy->set_root_folder(std::filesystem::path(*stored->root));
    } else {
        // A NULL root is set explicitly, so the column decides and not whatever from_sql_value
        // left in the policy.
        policy->set_root_folder(std::nullopt);
    }
    return std::move(*policy);
}

// An album file without an author takes the global nickname from config; otherwise the nickname is
// the author's in this very album. An author with no member row there gives NULL, read as no
// nickname. The id must exist: finding no row stops the program, while a failed query is returned.
[[nodiscard]] std::expected<PolicyAlbumInputs, DbError> policy_album_inputs(const SharedConnection& connection,
                                                              std::int64_t album_file_id) {
    auto locked = connection.lock();
    auto inputs = detail::query_first(
        *locked,
        "select a.caption, case when af.author_id is null then (select global_nickname from config) else "
        "(select m.nickname from members m where m.album_id = af.album_id and m.user_id = af.author_id) end, "
        "af.added_time from album_files af join albums a on a.id = af.album_id where af.id = ?1",
        std::tuple{album_file_id}, [](const Row& row) -> std::expected<PolicyAlbumInputs, DbError> {
            RowReader r(row);
            PolicyAlbumInputs read{
                .caption = r.get<std::string>(0),
                .author_nickname = r.get<std::optional<std::string>>(1),
                .added_time = r.get<std::optional<Timestamp>>(2),
            };
            if (r.error()) return std::unexpected(*r.error());
            return read;
        });
    if (!inputs) return std::unexpected(std::move(inputs).error());
    if (!*inputs) impossible(fmt::format("select policy_album_inputs failed: {}", DbError::no_row()));
    return std::move(**inputs);
}

// Expects the id in column 0 and the key in column 1. It returns a plain pair with no room for an
// error, so a value that does not convert stops the program.
std::pair<FileId, Checksum> file_id_and_key_row(const Row& row) {
    RowReader r(row);
    std::pair<FileId, Checksum> read{r.get<FileId>(0), r.get<Checksum>(1)};
    if (r.error()) impossible(fmt::format("read files id and key failed: {}", *r.error()));
    return read;
}

// The fingerprint is unique in files, as the upsert's conflict target requires, so at most one row
// can match.
[[nodiscard]] std::expected<std::optional<std::pair<FileId, Checksum>>, DbError> file_id_and_key(
    const SharedConnection& connection, const WebContentFingerprint& fingerprint) {
    return select_at_most_one_helper(connection, file_id_and_key_by_fingerprint_sql, std::tuple{fingerprint},
                                     file_id_and_key_row);
}

}  // namespace vantro_core::db::common
