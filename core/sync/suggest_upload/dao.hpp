// Database reads of the sync engine's suggest-upload step. Each function is
// one lock period of its own; a command may write between two of them.
#pragma once

#include "core/base/checksum.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/timestamp.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace vantro_core::sync::suggest_upload::dao {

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
// encrypted is left out, whatever is stored.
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
    std::optional<std::vector<std::uint8_t>> payload;  // the prepared payload, once made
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

}  // namespace vantro_core::sync::suggest_upload::dao
