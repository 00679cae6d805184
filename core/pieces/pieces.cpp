/*
 * Cuts the stored copy of a photo into numbered pieces and joins downloaded pieces back into the
 * stored bytes. The cutting side reads a copy through the verified read, then slices originals by
 * byte range, re-encodes full-size images as a grid of JPEG tiles, and passes thumbnails and
 * screen copies on whole. Piece counts and tile cutting rest on the same rounding and tile side,
 * so the two must change together. The functions keep no state between calls. Rebuilding expects
 * the dimension prefix on piece 0 of everything but full, where each tile carries its own position
 * instead.
 */
#include "core/pieces/pieces.hpp"

#include "core/file/read_verified.hpp"
#include "core/image_utils/image_utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace vantro_core::pieces {
namespace {

// Kept as 64 bits so that counts are clamped before they are narrowed to 32 bits.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint32_t>::max();

// Adds the remainder's piece separately, since the usual a + b - 1 could overflow for a huge a.
// 2500 over 1024 gives 2 + 1 = 3, 2048 gives 2 and 0 gives 0; b must not be 0.
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// Two little-endian 32-bit numbers, then `rest`.
Payload with_prefix(std::uint32_t first, std::uint32_t second, std::span<const std::uint8_t> rest) {
    Payload out;
    out.reserve(kPrefixBytes + rest.size());
    for (const std::uint32_t v : {first, second}) {
        // Shifting sends the low byte first whatever the byte order of the machine: 1024 becomes
        // 0, 4, 0, 0.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The tile's piece: its grid position, then its pixels as a JPEG; empty when
// they cannot be encoded.
Payload tile_payload(const TileRegion& region, const image_utils::Image& pixels) {
    auto jpeg = image_utils::encode_jpeg(pixels, image_utils::kDerivedJpegQuality);
    // A real tile payload has at least its 8 prefix bytes, so an empty one can only mean failure.
    if (!jpeg) return {};
    return with_prefix(region.column, region.row, *jpeg);
}

// Reads four bytes without a length check, so the caller must have made sure they are there. The
// casts keep the top byte's shift unsigned.
std::uint32_t get_le32(const std::uint8_t* in) {
    return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
           (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

}  // namespace

[[nodiscard]] std::optional<TileRegion> tile_region(std::uint32_t width, std::uint32_t height, std::uint64_t index) {
    const std::uint64_t columns = ceil_div(width, kTileSide);
    const std::uint64_t rows = ceil_div(height, kTileSide);
    // The product is taken in 64 bits, as a grid can have more than 2^32 tiles. A zero side makes
    // it 0, so every index returns here, before the division by columns below.
    if (index >= columns * rows) return std::nullopt;
    TileRegion region;
    // For a 2500 x 1500 image the grid is 3 x 2. Index 5 gives column 2, row 1, so x = 2048, y =
    // 1024 and a tile of 452 x 476.
    region.column = static_cast<std::uint32_t>(index % columns);
    region.row = static_cast<std::uint32_t>(index / columns);
    region.x = region.column * kTileSide;
    region.y = region.row * kTileSide;
    // The subtraction cannot wrap, because an index inside the grid puts x below the width and y
    // below the height.
    region.width = std::min(kTileSide, width - region.x);
    region.height = std::min(kTileSide, height - region.y);
    return region;
}

std::uint32_t expected_piece_count(Resolution resolution, std::uint64_t size, std::uint32_t width,
                                   std::uint32_t height) {
    switch (resolution) {
        case Resolution::Thumbnail:
        case Resolution::Screen: return 1;
        case Resolution::Full: {
            const std::uint64_t count = ceil_div(width, kTileSide) * ceil_div(height, kTileSide);
            return static_cast<std::uint32_t>(std::min(count, kMaxCount));
        }
        case Resolution::Original:
            // An original of 20,000,000 bytes gives 3 pieces: two full ones and a shorter last
            // one.
            return static_cast<std::uint32_t>(std::min(ceil_div(size, kOriginalPieceBytes), kMaxCount));
    }
    // Reached only by a value outside the enum.
    return 0;
}

command::PieceCounts expected_piece_counts(std::uint64_t size, std::uint32_t width, std::uint32_t height) {
    command::PieceCounts counts;
    for (const Resolution resolution : all_values<Resolution>()) {
        counts.counts[resolution] = expected_piece_count(resolution, size, width, height);
    }
    return counts;
}

Payload piece_from_copy(std::span<const std::uint8_t> copy, Resolution resolution, PieceIndex index) {
    switch (resolution) {
        case Resolution::Thumbnail:
        case Resolution::Screen:
            if (index != 0) return {};
            return Payload(copy.begin(), copy.end());
        case Resolution::Full: {
            // The grid must come from the display-oriented size, because the region decoded below
            // is given in those coordinates.
            const auto size = image_utils::display_dimensions(copy);
            if (!size) return {};
            const auto region = tile_region(size->width, size->height, index);
            if (!region) return {};
            const auto tile = image_utils::decode_oriented_region(
                copy, {region->x, region->y, region->width, region->height});
            if (!tile) return {};
            return tile_payload(*region, *tile);
        }
        case Resolution::Original: {
            const std::uint64_t start = index * kOriginalPieceBytes;
            // In a 20,000,000-byte original, piece 2 runs from 16,777,216 to the end, 3,222,784
            // bytes, while piece 3 would start at 25,165,824 and is empty. An empty copy already
            // stops here at index 0.
            if (start >= copy.size()) return {};
            const std::uint64_t end = std::min<std::uint64_t>(start + kOriginalPieceBytes, copy.size());
            return Payload(copy.begin() + static_cast<std::ptrdiff_t>(start),
                           copy.begin() + static_cast<std::ptrdiff_t>(end));
        }
    }
    return {};
}

std::vector<Payload> full_tiles_from_copy(std::span<const std::uint8_t> copy) {
    const auto size = image_utils::display_dimensions(copy);
    if (!size) return {};
    // Widened before adding 1, since the sum does not fit PieceIndex itself. The limit keeps the
    // cast of i to PieceIndex below from wrapping round to an earlier tile.
    constexpr std::uint64_t max_tiles = std::uint64_t{std::numeric_limits<PieceIndex>::max()} + 1;
    // The byte size is passed as 0 because the count for full uses only the pixel size.
    const std::uint64_t count =
        std::min<std::uint64_t>(expected_piece_count(Resolution::Full, 0, size->width, size->height), max_tiles);
    // Sized up front so that position i is piece i; a tile that fails stays as an empty entry and
    // does not shift the later ones.
    std::vector<Payload> tiles(static_cast<std::size_t>(count));
    const auto whole = image_utils::decode_oriented(copy);
    // The grid is laid out from the header's size, so a decoded image of another size cannot be
    // cropped by it.
    if (!whole || whole->width != size->width || whole->height != size->height) {
        // A damaged copy may still give some tiles when decoded region by region.
        for (std::uint64_t i = 0; i < count; ++i) {
            tiles[i] = piece_from_copy(copy, Resolution::Full, static_cast<PieceIndex>(i));
        }
        return tiles;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        // value() cannot throw here, because count is at most the number of tiles in this same
        // grid.
        const auto region = tile_region(size->width, size->height, i).value();
        tiles[i] = tile_payload(region, image_utils::crop(*whole, region.x, region.y, region.width, region.height));
    }
    return tiles;
}

[[nodiscard]] std::expected<std::vector<Payload>, FileResolutionStatus> read_full_tiles(
    const std::filesystem::path& location, const Checksum& expected) {
    auto bytes = file::read_verified(location, expected);
    if (!bytes) return std::unexpected(bytes.error());
    return full_tiles_from_copy(*bytes);
}

[[nodiscard]] std::expected<Payload, FileResolutionStatus> read_piece(const std::filesystem::path& location,
                                                        const Checksum& expected, Resolution resolution,
                                                        PieceIndex index) {
    auto bytes = file::read_verified(location, expected);
    if (!bytes) return std::unexpected(bytes.error());
    // A piece that is the whole copy is handed over without a copy.
    const bool whole = ((resolution == Resolution::Thumbnail || resolution == Resolution::Screen) && index == 0) ||
                       (resolution == Resolution::Original && index == 0 && bytes->size() <= kOriginalPieceBytes);
    if (whole) return std::move(*bytes);
    return piece_from_copy(*bytes, resolution, index);
}

[[nodiscard]] std::expected<std::shared_ptr<const Payload>, FileResolutionStatus> read_piece_shared(
    const std::filesystem::path& location, const Checksum& expected, Resolution resolution, PieceIndex index) {
    auto bytes = file::read_verified_shared(location, expected);
    if (!bytes) return std::unexpected(bytes.error());
    // Must stay the same test as in read_piece, or the two would take different paths for the same
    // piece.
    const bool whole = ((resolution == Resolution::Thumbnail || resolution == Resolution::Screen) && index == 0) ||
                       (resolution == Resolution::Original && index == 0 && (*bytes)->size() <= kOriginalPieceBytes);
    if (whole) return std::move(*bytes);
    // A cut piece needs a buffer of its own, as the verified bytes are shared and must stay
    // unchanged.
    return std::make_shared<const Payload>(piece_from_copy(**bytes, resolution, index));
}

Payload prefix_dimensions(Payload payload, std::uint32_t width, std::uint32_t height) {
    return with_prefix(width, height, payload);
}

// Has to give the same 8 bytes that prefix_dimensions puts in front, since a receiver cannot tell
// which of the two was used. A width of 4000 becomes 160, 15, 0, 0, followed by the height.
std::array<std::uint8_t, kPrefixBytes> dimension_prefix(std::uint32_t width, std::uint32_t height) {
    std::array<std::uint8_t, kPrefixBytes> out{};
    for (int shift = 0; shift < 32; shift += 8) {
        out[static_cast<std::size_t>(shift / 8)] = static_cast<std::uint8_t>(width >> shift);
        out[static_cast<std::size_t>(4 + shift / 8)] = static_cast<std::uint8_t>(height >> shift);
    }
    return out;
}

image_utils::Dimensions stored_image_dimensions(const std::filesystem::path& location, const Checksum& expected) {
    const auto bytes = file::read_verified(location, expected);
    // A missing file, a bad checksum and an unreadable image all end as (0, 0), so the caller
    // cannot tell them apart.
    if (!bytes) return {};
    return image_utils::read_dimensions(*bytes).value_or(image_utils::Dimensions{});
}

PiecePayloads collect_piece_payloads(std::vector<std::pair<PieceIndex, Payload>> entries) {
    PiecePayloads payloads;
    // Assigning over an existing key lets the later duplicate win, where a plain insert would keep
    // the earlier one.
    for (auto& [index, payload] : entries) payloads.insert_or_assign(index, std::move(payload));
    return payloads;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> rebuild_resolution(Resolution resolution,
                                                                         PiecePayloads payloads) {
    // Looked up once for the branches that need it. Nothing is inserted into the map afterwards,
    // so the iterator stays valid.
    const auto first = payloads.find(0);
    const auto too_short = [&] {
        return std::unexpected(fmt::format("{}: piece 0 too short for dimension prefix", debug_name(resolution)));
    };
    switch (resolution) {
        case Resolution::Thumbnail:
        case Resolution::Screen: {
            if (first == payloads.end()) return std::unexpected(std::string("missing piece 0"));
            if (first->second.size() < kPrefixBytes) return too_short();
            Payload& piece = first->second;
            piece.erase(piece.begin(), piece.begin() + kPrefixBytes);
            // The move is needed because piece is a reference into the map; returning it plainly
            // would copy the bytes.
            return std::move(piece);
        }
        case Resolution::Full: {
            std::vector<std::pair<PieceIndex, Payload*>> ordered;
            for (auto& [index, payload] : payloads) ordered.emplace_back(index, &payload);
            // The map has no fixed order, so sorting by index makes both the tile list and the
            // first error found repeatable. Pointers are sorted to leave the payloads where they
            // are.
            std::ranges::sort(ordered, {}, &std::pair<PieceIndex, Payload*>::first);
            std::vector<image_utils::GridTile> tiles;
            tiles.reserve(ordered.size());
            for (auto& [index, payload] : ordered) {
                // Checked before the two 4-byte reads below. It also catches the empty payload
                // that piece_from_copy gives for a tile it could not cut.
                if (payload->size() < kPrefixBytes) {
                    return std::unexpected(std::string("Full: tile too short for position prefix"));
                }
                image_utils::GridTile tile;
                // The tile's place comes from its own prefix; the piece index only sets the order
                // of the list.
                tile.column = get_le32(payload->data());
                tile.row = get_le32(payload->data() + 4);
                tile.image.assign(payload->begin() + kPrefixBytes, payload->end());
                *payload = {};
                tiles.push_back(std::move(tile));
            }
            return image_utils::assemble_tile_grid(std::move(tiles));
        }
        case Resolution::Original: {
            if (first == payloads.end()) return std::unexpected(std::string("missing piece 0"));
            if (first->second.size() < kPrefixBytes) return too_short();
            std::size_t total = 0;
            // If there are n keys and each of 0 to n - 1 is found, the run has no gap. Keys 0, 1
            // and 3 fail at 2. A missing last piece does not show here, so the caller must pass
            // the complete set.
            for (PieceIndex i = 0; i < payloads.size(); ++i) {
                const auto it = payloads.find(i);
                if (it == payloads.end()) return std::unexpected(fmt::format("missing piece {}", i));
                total += it->second.size();
            }
            // Joined in piece 0's own buffer: an original of one piece (most
            // photos) is then never copied whole, only moved down by its prefix.
            std::vector<std::uint8_t> joined = std::move(first->second);
            joined.erase(joined.begin(), joined.begin() + kPrefixBytes);
            // The total still includes the prefix, and piece 0's size check keeps this subtraction
            // from wrapping. For a single piece the buffer is already large enough, so nothing is
            // reallocated.
            joined.reserve(total - kPrefixBytes);
            // Starts at 1 because piece 0's bytes are already in joined. Later pieces have no
            // prefix and are appended whole, and at() finds each one because the loop above did.
            for (PieceIndex i = 1; i < payloads.size(); ++i) {
                const Payload& piece = payloads.at(i);
                joined.insert(joined.end(), piece.begin(), piece.end());
            }
            return joined;
        }
    }
    return std::unexpected(std::string("unknown resolution"));
}

}  // namespace vantro_core::pieces
