// Pieces: the numbered plaintext payloads in which each resolution of a file
// travels between devices (each is encrypted separately by the caller).
//
// Payload of piece i, by resolution:
//   thumbnail, screen: piece 0 is every byte of the stored copy (1 piece);
//   full: the tile payload of tile i of the 1024-pixel grid of the full-size
//     image in display orientation (ceil(W/1024) x ceil(H/1024) pieces);
//   original: bytes [i * 8 MiB, min(size, (i + 1) * 8 MiB)) of the original
//     file (ceil(size / 8 MiB) pieces; 8 MiB = 8,388,608 bytes).
//
// Tile grid: with C = ceil(W/1024) columns, tile i is in column i mod C and
// row i div C (row by row from the top-left) and covers 1024c <= x <
// min(W, 1024(c+1)), 1024r <= y < min(H, 1024(r+1)).
//
// Tile payload (the piece of full):
//   offset 0, 4 bytes: column, unsigned 32-bit little-endian
//   offset 4, 4 bytes: row, unsigned 32-bit little-endian
//   offset 8: the tile's pixels as a JPEG file, quality 80
//
// Dimension prefix, put by the uploader before piece 0 of thumbnail, screen
// and original (never before a tile or any other piece):
//   offset 0, 4 bytes: width of the file's full-size copy, u32 little-endian
//     (0 when there is no readable full-size copy)
//   offset 4, 4 bytes: height likewise
//   offset 8: the piece
// A receiver ignores the dimension values.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/command/piece_counts.hpp"
#include "core/image_utils/codec.hpp"
#include "core/image_utils/image.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantro_core::pieces {

using vantro_core::PieceIndex;
using Payload = std::vector<std::uint8_t>;

inline constexpr std::uint64_t kOriginalPieceBytes = 8'388'608;
inline constexpr std::uint32_t kTileSide = 1024;
inline constexpr std::size_t kPrefixBytes = 8;

// The region of one tile of a W x H image.
struct TileRegion {
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const TileRegion&, const TileRegion&) = default;
};

// Tile `index` of the grid of a width x height image, or none past the last.
[[nodiscard]] std::optional<TileRegion> tile_region(std::uint32_t width, std::uint32_t height, std::uint64_t index);

// The number of pieces of one resolution of a file, from the byte size of its
// original and the pixel size its image header states: thumbnail and screen
// 1, full ceil(width/1024) x ceil(height/1024) (0 when a side is 0), original
// ceil(size / 8 MiB) (0 for an empty file). Counts that do not fit 32 bits
// saturate at 4,294,967,295.
std::uint32_t expected_piece_count(Resolution resolution, std::uint64_t size, std::uint32_t width,
                                   std::uint32_t height);

// The counts of all four resolutions (expected_piece_count of each).
command::PieceCounts expected_piece_counts(std::uint64_t size, std::uint32_t width, std::uint32_t height);

// The payload of piece `index` cut from the bytes of a stored copy of the
// resolution. Never fails: an index past the end, a full copy that cannot be
// decoded or a tile that cannot be encoded give an empty payload. For a full
// copy the grid follows the display-oriented size in the image header, and
// each call decodes the part of the copy its tile needs (a JPEG: the stored
// rows down to the tile's last one).
Payload piece_from_copy(std::span<const std::uint8_t> copy, Resolution resolution, PieceIndex index);

// Every tile payload of a full copy, in piece order: element i is exactly
// piece_from_copy(copy, Full, i), but the copy is decoded once for all of
// them instead of once per tile. Empty when the copy has no readable size;
// a copy that does not decode whole is cut tile by tile as piece_from_copy
// does, so the answer never depends on which of the two ran. At most 65,536
// tiles (the piece numbers there are).
std::vector<Payload> full_tiles_from_copy(std::span<const std::uint8_t> copy);

// Reads the stored copy at `location` through the verified read and cuts
// piece `index` from it (piece_from_copy). Fails only with the verified
// read's FileMissing or BadChecksum. Reads and checks the whole copy on every
// call; nothing is cached. Any thread.
[[nodiscard]] std::expected<Payload, FileResolutionStatus> read_piece(const std::filesystem::path& location,
                                                        const Checksum& expected, Resolution resolution,
                                                        PieceIndex index);

// read_piece for a reader that only looks at the piece: a piece that is the
// whole copy is the verified read's own shared bytes (file::read_verified_shared),
// so a copy of megabytes kept by a VerifiedReadScope is not copied again.
[[nodiscard]] std::expected<std::shared_ptr<const Payload>, FileResolutionStatus> read_piece_shared(
    const std::filesystem::path& location, const Checksum& expected, Resolution resolution, PieceIndex index);

// Reads the stored full copy at `location` through the verified read and cuts
// all of its tiles from one decode (full_tiles_from_copy). Fails only with the
// verified read's FileMissing or BadChecksum. Any thread.
[[nodiscard]] std::expected<std::vector<Payload>, FileResolutionStatus> read_full_tiles(
    const std::filesystem::path& location, const Checksum& expected);

// The payload with the 8-byte dimension prefix in front.
Payload prefix_dimensions(Payload payload, std::uint32_t width, std::uint32_t height);
// The 8-byte dimension prefix alone, for a caller that sends it ahead of the
// payload without joining the two.
std::array<std::uint8_t, kPrefixBytes> dimension_prefix(std::uint32_t width, std::uint32_t height);

// The pixel size in the stored copy's image header (stored orientation); (0, 0)
// when the copy cannot be read, fails its checksum or is no readable image.
image_utils::Dimensions stored_image_dimensions(const std::filesystem::path& location, const Checksum& expected);

// Downloaded payloads of one resolution keyed by piece index; a later pair
// with an index already present replaces the earlier payload.
using PiecePayloads = std::unordered_map<PieceIndex, Payload>;
PiecePayloads collect_piece_payloads(std::vector<std::pair<PieceIndex, Payload>> entries);

// Rebuilds a resolution's stored bytes from its complete downloaded pieces:
// thumbnail and screen, piece 0 without its prefix; full, the tiles joined by
// image_utils::assemble_tile_grid; original, the pieces in index order joined,
// without the prefix. Errors: "missing piece 0" (and "missing piece {}" for a
// gap in the original's pieces), "Full: tile too short for position prefix",
// "{Resolution}: piece 0 too short for dimension prefix", and the join's.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rebuild_resolution(Resolution resolution,
                                                                         PiecePayloads payloads);

}  // namespace vantro_core::pieces
