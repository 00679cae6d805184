// The database side of the sync engine's download step. Each function is one
// lock period of its own (a transaction where it says so); failures are
// answered, never logged here.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace vantro_core::sync::download::dao {

struct FileResolution {
    FileId file;
    Resolution resolution = Resolution::Original;
    friend bool operator==(const FileResolution&, const FileResolution&) = default;
};

// A (file, resolution) whose scheduled pieces all hold their payload, or none.
// A piece row that does not read is left aside (core/sync/unreadable_rows.hpp)
// and answered as the error naming it; its resolution is then never complete
// in this process, and the next call moves on to the others.
[[nodiscard]] std::expected<std::optional<FileResolution>, db::DbError> first_complete_resolution(
    const db::SharedConnection& connection);

struct PiecePayload {
    PieceIndex piece_index = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const PiecePayload&, const PiecePayload&) = default;
};

// The pieces of (file, resolution) that hold their payload, with it, in no
// particular order: the caller keys them by piece number. A piece row that
// does not read is left aside and answered, as above.
[[nodiscard]] std::expected<std::vector<PiecePayload>, db::DbError> piece_payloads(
    const db::SharedConnection& connection, FileId file, Resolution resolution);

struct FileIdAndKey {
    FileId file;
    Checksum key;  // the file's content key
    friend bool operator==(const FileIdAndKey&, const FileIdAndKey&) = default;
};

// The file with this fingerprint and its content key; none when there is no
// such file or its stored key is not 32 bytes long (no piece of it can be
// opened). One lock period.
[[nodiscard]] std::expected<std::optional<FileIdAndKey>, db::DbError> file_id_and_key(
    const db::SharedConnection& connection, const WebContentFingerprint& fingerprint);


// ---- Tickets and wanted pieces ---------------------------------------------

// The stored download ticket of the lowest resolution (thumbnail first), or
// none; expired tickets included. A ticket row that does not read is left
// aside and answered (sync::next_transfer_ticket). One lock period.
[[nodiscard]] std::expected<std::optional<db::TransferTicketRow>, db::DbError> next_download_ticket(
    const db::SharedConnection& connection);

// The mode of the album, or none when it has no row. One lock period.
[[nodiscard]] std::expected<std::optional<AlbumMode>, db::DbError> album_mode(const db::SharedConnection& connection,
                                                                              AlbumId album);

// Whether piece `piece_index` of (file, resolution) is scheduled and still
// lacks its payload. One lock period.
[[nodiscard]] std::expected<bool, db::DbError> is_piece_wanted(const db::SharedConnection& connection, FileId file,
                                                               Resolution resolution, PieceIndex piece_index);

// The numbers of the pieces of (file, resolution) that are scheduled and
// still lack their payload, in increasing order. One lock period.
[[nodiscard]] std::expected<std::vector<PieceIndex>, db::DbError> wanted_piece_indexes(
    const db::SharedConnection& connection, FileId file, Resolution resolution);

// Deletes the ticket (no row: nothing happens). One lock period.
[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id);

// Turns the ticket into a 'corrupted_download', which no step takes again.
// One lock period.
[[nodiscard]] std::expected<void, db::DbError> mark_ticket_corrupted(const db::SharedConnection& connection,
                                                                     std::int64_t ticket_id);

// One decoded piece of a blob, for store_pieces_and_delete_ticket.
struct ArrivedPiece {
    FileId file;
    Resolution resolution = Resolution::Original;
    PieceIndex piece_index = 0;
    std::span<const std::uint8_t> plaintext;
};

// In one transaction: stores each piece's plaintext into its row when that
// row still lacks a payload (a filled row is never written again; no row, no
// store), then deletes the ticket. Answers, per piece in the order given,
// whether it was stored. On a failure nothing of it stays and the ticket is
// kept.
[[nodiscard]] std::expected<std::vector<bool>, db::DbError> store_pieces_and_delete_ticket(
    const db::SharedConnection& connection, std::span<const ArrivedPiece> pieces, std::int64_t ticket_id);

// ---- Finishing a resolution ---------------------------------------------------

// The stored content key of the file (any length), or none when the file is
// gone. One lock period.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, db::DbError> file_key(
    const db::SharedConnection& connection, FileId file);

// Deletes every piece of (file, resolution). One lock period.
[[nodiscard]] std::expected<void, db::DbError> delete_resolution_pieces(const db::SharedConnection& connection,
                                                                        FileId file, Resolution resolution);

// In one transaction: deletes every piece of (file, resolution) and
// schedules them again as pieces to fetch (db::common::
// schedule_resolution_pieces), stamped as requested at `now` (request count
// 1), so the request step asks for them on its usual timing rather than at
// once. On a failure nothing of it stays.
[[nodiscard]] std::expected<void, db::DbError> reschedule_resolution_pieces(const db::SharedConnection& connection,
                                                                            FileId file, Resolution resolution,
                                                                            Timestamp now);

}  // namespace vantro_core::sync::download::dao
