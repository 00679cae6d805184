// The database side of the sync engine's suggest-upload step. Each function is
// one lock period of its own; a command may write between two of them.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/sync/upload_payload_files.hpp"
#include "core/tickets/transfer_tickets.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vantro_core::sync::suggest_upload::dao {

inline constexpr std::string_view log_target = "vantro_core::sync::suggest_upload::dao";

struct AlbumToOffer {
    AlbumId id = 0;
    std::int64_t web_id = 0;
    // Present exactly when the album is encrypted.
    std::optional<crypto::AlbumSecret> secret;
    friend bool operator==(const AlbumToOffer&, const AlbumToOffer&) = default;
};

// The online album with the most requested pieces not yet given an upload
// ticket (an encrypted album only when its secret is known), or none. Ties go
// to whichever album SQLite gives first. The secret of an album that is not
// encrypted is left out, whatever is stored. Logs "Some album for next upload
// suggestion" (Info) when it finds one.
[[nodiscard]] std::expected<std::optional<AlbumToOffer>, db::DbError> album_with_most_requested_pieces(
    const db::SharedConnection& connection);

struct RequestedPiece {
    Resolution resolution = Resolution::Original;
    FileId file;
    bool if_recently_requested = false;
    std::optional<Timestamp> capture_time;
    Checksum key;  // the file's content key
    PieceIndex piece_index = 0;
    std::int64_t request_id = 0;  // row id in recently_requested_pieces
    // The size of the prepared payload, once made. Only the size: an album's
    // cached payloads may add up to far more than a pass should hold.
    std::optional<std::uint64_t> payload_size;
    friend bool operator==(const RequestedPiece&, const RequestedPiece&) = default;
};

// The album's requested pieces without an upload ticket, smallest resolution
// first; no limit.
[[nodiscard]] std::expected<std::vector<RequestedPiece>, db::DbError> requested_pieces(
    const db::SharedConnection& connection, AlbumId album);

struct HealthyCopy {
    std::filesystem::path location;
    Checksum checksum;
    friend bool operator==(const HealthyCopy&, const HealthyCopy&) = default;
};

// The location and checksum of a healthy copy of (file, resolution), or none.
[[nodiscard]] std::expected<std::optional<HealthyCopy>, db::DbError> healthy_copy(
    const db::SharedConnection& connection, FileId file, Resolution resolution);

// The size in bytes of a healthy copy of (file, resolution), or none.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, db::DbError> healthy_copy_size(
    const db::SharedConnection& connection, FileId file, Resolution resolution);


// ---- Writes ---------------------------------------------------------------
// Each is one lock period (the linking and the ticket insert one transaction
// each). A failure is given back with nothing of that call kept.

// Deletes the album's requested pieces of one resolution of one file: the
// copy they would be cut from cannot be made.
[[nodiscard]] std::expected<void, db::DbError> drop_requested_resolution(const db::SharedConnection& connection,
                                                                         AlbumId album, FileId file,
                                                                         Resolution resolution);

// Sets the status of the copy of (file, resolution) that still lies at
// `location`; a copy that has moved meanwhile is left alone.
[[nodiscard]] std::expected<void, db::DbError> mark_copy_status(const db::SharedConnection& connection, FileId file,
                                                                Resolution resolution,
                                                                const std::filesystem::path& location,
                                                                FileResolutionStatus status);

// Keeps the prepared payload of a requested piece, so that a later offer of
// the same row costs no new reading, cutting or encryption.
[[nodiscard]] std::expected<void, db::DbError> cache_payload(const db::SharedConnection& connection,
                                                             std::int64_t request_id,
                                                             std::span<const std::uint8_t> payload);

// cache_payload of a payload of `size` bytes that `produce` hands to its
// writer piece by piece: one of a file is written as it is made, never
// gathered whole in memory.
[[nodiscard]] std::expected<void, db::DbError> cache_payload_made(
    const db::SharedConnection& connection, std::int64_t request_id, std::uint64_t size,
    const std::function<bool(const upload_payload_files::PieceWriter&)>& produce);

// Deletes one requested piece.
[[nodiscard]] std::expected<void, db::DbError> drop_requested_piece(const db::SharedConnection& connection,
                                                                    std::int64_t request_id);

// Gives every requested piece of the album that a ticket carries (same file
// fingerprint, resolution and piece index) that ticket's id. The tickets must
// be stored. All or nothing; gives the number of rows linked.
[[nodiscard]] std::expected<std::size_t, db::DbError> link_pieces_to_tickets(
    const db::SharedConnection& connection, AlbumId album, std::span<const client::TransferTicket> tickets);


}  // namespace vantro_core::sync::suggest_upload::dao
