// Whole rows of albums, files, album files, stored copies and transfer
// tickets, and the text forms that live inside their columns.
//
// Each record is read from a row by column name, so a query that fills one
// returns columns with exactly the field names below (a select list of
// table.column items does). A row reader stops the program on a missing
// column or a value that does not convert: the schema's constraints make that
// a damaged database.
//
// Text of transfer_tickets.serialized_file_pieces: the pieces of a ticket in
// the order the server listed them, each as the fingerprint in hyphenated
// lower-case UUID form, ":", and the piece index in decimal, joined by ","
// without blanks:
//   0f8fad5b-d9cb-469f-a165-70867728950e:0,0f8fad5b-d9cb-469f-a165-70867728950e:1
// A ticket without pieces is the empty text.
//
// An id list: signed 64-bit decimal integers joined by "," without blanks,
// as SQLite's group_concat of integers gives it; no value is the empty text.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/piece_counts.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/sqlite/sqlite.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::db {

// One row of `albums` (without organisation and last activity).
struct AlbumRow {
    AlbumId id = 0;
    std::string caption;
    Timestamp last_opened;
    std::optional<std::int64_t> web_id;
    std::int64_t sync_cursor = 0;
    std::optional<crypto::AlbumSecret> secret;
    bool is_encrypted = false;
    std::optional<std::int64_t> cover_album_file_id;
    bool has_cover_photo = false;
    AlbumMode mode = AlbumMode::Filesystem;
    bool eco_mode = false;
    Timestamp join_time;

    static constexpr std::string_view columns =
        "albums.id, albums.caption, albums.last_opened, albums.web_id, albums.sync_cursor, albums.secret, "
        "albums.is_encrypted, albums.cover_album_file_id, albums.has_cover_photo, albums.mode, albums.eco_mode, "
        "albums.join_time";

    static AlbumRow from_row(const Row& row);
    friend bool operator==(const AlbumRow&, const AlbumRow&) = default;
};

// One row of `files`: one distinct photo content.
struct FileRow {
    FileId id;
    Checksum key;  // the file's 32-byte content key
    std::optional<Timestamp> capture_time;
    WebContentFingerprint web_content_fingerprint;
    command::PieceCounts piece_counts;
    bool pending_report_held = false;

    static constexpr std::string_view columns =
        "files.id, files.key, files.capture_time, files.web_content_fingerprint, files.piece_counts, "
        "files.pending_report_held";

    static FileRow from_row(const Row& row);

    // The file with that id, or none. Lock held by the caller; an
    // environmental failure is answered, any other stops the program ("select
    // files failed").
    [[nodiscard]] static std::expected<std::optional<FileRow>, DbError> select_by_id(Connection& connection, FileId id);

    friend bool operator==(const FileRow&, const FileRow&) = default;
};

// One row of `album_files`: a file as a member of one album (without its
// description).
struct AlbumFileRow {
    std::int64_t id = 0;
    FileId file_id;
    AlbumId album_id = 0;
    command::FileMeta meta;
    bool removed = false;
    std::optional<std::int64_t> author_id;  // a user id
    std::optional<Timestamp> added_time;

    static constexpr std::string_view columns =
        "album_files.id, album_files.file_id, album_files.album_id, album_files.meta, album_files.removed, "
        "album_files.author_id, album_files.added_time";

    static AlbumFileRow from_row(const Row& row);

    // The album file with that id, or none. Lock held by the caller; a
    // database failure stops the program ("select album_files failed").
    [[nodiscard]] static std::optional<AlbumFileRow> select_by_id(Connection& connection, std::int64_t id);
    // select_by_id that gives a database failure to the caller instead of
    // stopping the program.
    [[nodiscard]] static std::expected<std::optional<AlbumFileRow>, DbError> try_select_by_id(Connection& connection,
                                                                                std::int64_t id);

    friend bool operator==(const AlbumFileRow&, const AlbumFileRow&) = default;
};

// One stored copy of one resolution of a file (a row of `file_resolutions`).
struct FileResolutionRow {
    std::int64_t id = 0;
    std::optional<FileId> file_id;  // none: an orphaned copy waiting for deletion
    Resolution resolution = Resolution::Original;
    std::optional<std::string> payload_last_known_location;
    std::optional<Checksum> checksum;
    FileResolutionStatus status = FileResolutionStatus::Healthy;
    std::optional<Timestamp> last_file_write;
    std::optional<std::int64_t> size;

    static constexpr std::string_view columns =
        "file_resolutions.id, file_resolutions.file_id, file_resolutions.resolution, "
        "file_resolutions.payload_last_known_location, file_resolutions.checksum, file_resolutions.status, "
        "file_resolutions.last_file_write, file_resolutions.size";

    static FileResolutionRow from_row(const Row& row);

    // The healthy copy recorded at `path` that belongs to a file, or none.
    // The path is matched as UTF-8 text, bytes that are not UTF-8 replaced by
    // U+FFFD. Runs on a connection whose lock the caller holds; an environmental
    // failure is answered, any other stops the program ("select
    // file_resolutions at path failed").
    [[nodiscard]] static std::expected<std::optional<FileResolutionRow>, DbError> select_at_path(
        Connection& connection, const std::filesystem::path& path);

    // Every healthy copy of the file in that resolution, in the order SQLite
    // gives them. Lock held by the caller; a failure is answered.
    [[nodiscard]] static std::expected<std::vector<FileResolutionRow>, DbError> select_by_file_and_resolution(
        Connection& connection, FileId file_id, Resolution resolution);

    // The status the copy has on disk now: a copy without location keeps its
    // stored status; a file that cannot be opened or read is file_missing;
    // otherwise its checksum decides between healthy and bad_checksum. Reads
    // the file, writes nothing.
    FileResolutionStatus current_status() const;

    friend bool operator==(const FileResolutionRow&, const FileResolutionRow&) = default;
};

// One piece covered by a transfer ticket.
struct TicketPiece {
    WebContentFingerprint fingerprint;
    PieceIndex piece_index = 0;
    friend bool operator==(const TicketPiece&, const TicketPiece&) = default;
};

// One row of `transfer_tickets`, its pieces parsed from serialized_file_pieces.
struct TransferTicketRow {
    std::int64_t id = 0;  // the server's ticket id
    AlbumId album_id = 0;
    std::string url;
    std::vector<TicketPiece> pieces;
    Resolution resolution = Resolution::Original;
    Timestamp expires_at;
    TransferTicketType type = TransferTicketType::Upload;

    static constexpr std::string_view columns =
        "transfer_tickets.id, transfer_tickets.album_id, transfer_tickets.url, "
        "transfer_tickets.serialized_file_pieces, transfer_tickets.resolution, transfer_tickets.expires_at, "
        "transfer_tickets.type";

    // A value that does not read (a damaged row) is answered, never fatal.
    static std::expected<TransferTicketRow, DbError> from_row(const Row& row);
    friend bool operator==(const TransferTicketRow&, const TransferTicketRow&) = default;
};

// The pieces of a serialized_file_pieces text (see the top of this file), in
// text order; the empty text is no piece. Any UUID form is accepted for the
// fingerprint and a leading "+" for the index. A malformed item is answered:
// "serialized file piece should be wcf:piece_index" (no ":"), "serialized wcf
// should be a uuid", "serialized piece index should be a u16".
[[nodiscard]] std::expected<std::vector<TicketPiece>, ConversionError> parse_serialized_file_pieces(
    std::string_view text);

// The integers of an id list (see the top of this file), in text order; the
// empty text is no integer. An item that is not a signed 64-bit decimal
// (optional "+" or "-") stops the program.
std::vector<std::int64_t> parse_id_list(std::string_view text);

}  // namespace vantro_core::db
