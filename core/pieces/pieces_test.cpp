/*
 * Checks how a stored image copy is cut into numbered pieces, how many pieces a size implies, and
 * how pieces are joined again. The expected numbers rest on tiles with an edge of 1024 pixels and
 * on ranges of 8388608 bytes for originals. A full-size tile carries its column and row in its
 * first eight bytes; for the other resolutions rebuilding expects eight bytes of width and height
 * before piece 0. Pictures are generated in memory, and the tests of the reading functions first
 * write them to a temporary directory, then pass the checksum that the file is expected to have.
 */
#include "core/pieces/pieces.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/file/read_verified.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace {

namespace pieces = vantro_core::pieces;
namespace iu = vantro_core::image_utils;
using pieces::Payload;
using pieces::TileRegion;
using vantro_core::Checksum;
using vantro_core::FileResolutionStatus;
using vantro_core::Resolution;
using vantro_test::Bytes;

Checksum checksum_of(const Bytes& b) { return vantro_core::checksum::checksum_bytes(b); }

// Binary mode keeps the bytes unchanged, which the checksums depend on. The stream's destructor
// flushes and closes the file on return, so the caller can read it at once.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives a and then b with the least significant byte first. The shifts work on values, so the
// result does not depend on the byte order of the machine: le(1, 2) is 1, 0, 0, 0, 2, 0, 0, 0.
Bytes le(std::uint32_t a, std::uint32_t b) {
    return {static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a >> 16),
            static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b >> 8),
            static_cast<std::uint8_t>(b >> 16), static_cast<std::uint8_t>(b >> 24)};
}

TEST(Pieces, TileRegions) {
    struct Case {
        std::uint32_t w, h;
        std::uint64_t index;
        std::optional<TileRegion> expected;
    };
    // Tiles are numbered row by row. A 3000 x 2000 picture has 3 columns and 2 rows, so index 5 is
    // column 2, row 1; it starts at pixel (2048, 1024) and is 3000 - 2048 = 952 wide and 2000 -
    // 1024 = 976 high. An index past the last tile, or a picture with a zero side, gives nullopt.
    const std::vector<Case> cases{
        {1024, 1024, 0, TileRegion{0, 0, 0, 0, 1024, 1024}},
        {1024, 1024, 1, std::nullopt},
        {1025, 1024, 1, TileRegion{1, 0, 1024, 0, 1, 1024}},
        {1025, 1024, 2, std::nullopt},
        {3000, 2000, 4, TileRegion{1, 1, 1024, 1024, 1024, 976}},
        {3000, 2000, 5, TileRegion{2, 1, 2048, 1024, 952, 976}},
        {3000, 2000, 6, std::nullopt},
        {1, 5000, 4, TileRegion{0, 4, 0, 4096, 1, 904}},
        {0, 100, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pieces::tile_region(c.w, c.h, c.index), c.expected) << c.w << "x" << c.h << " #" << c.index;
    }
}

TEST(Pieces, ExpectedCounts) {
    struct Case {
        Resolution resolution;
        std::uint64_t size;
        std::uint32_t w, h;
        std::uint32_t expected;
    };
    // Thumbnail and Screen count as one piece whatever the sizes, Full depends on width and height
    // alone, and Original on the byte size alone. 512 GiB in ranges of 8 MiB gives 65536. The
    // largest width needs 4194304 columns, so the square picture would have 2^44 tiles, far more
    // than 32 bits hold; the largest byte size gives 2^41 ranges.
    const std::vector<Case> cases{
        {Resolution::Thumbnail, 0, 0, 0, 1},
        {Resolution::Screen, 123, 10, 10, 1},
        {Resolution::Full, 0, 1024, 1024, 1},
        {Resolution::Full, 0, 1025, 1024, 2},
        {Resolution::Full, 0, 3000, 2000, 6},
        {Resolution::Full, 0, 2000, 3000, 6},
        {Resolution::Full, 0, 0, 3000, 0},
        {Resolution::Full, 0, 4'294'967'295u, 4'294'967'295u, 4'294'967'295u},  // saturates
        {Resolution::Original, 0, 10, 10, 0},
        {Resolution::Original, 1, 10, 10, 1},
        {Resolution::Original, 8'388'608, 10, 10, 1},
        {Resolution::Original, 8'388'609, 10, 10, 2},
        {Resolution::Original, 512ull << 30, 10, 10, 65536},
        {Resolution::Original, ~0ull, 10, 10, 4'294'967'295u},  // saturates
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pieces::expected_piece_count(c.resolution, c.size, c.w, c.h), c.expected)
            << vantro_core::debug_name(c.resolution) << " " << c.size << " " << c.w << "x" << c.h;
    }
}

TEST(Pieces, CountsOfAFile) {
    const auto counts = pieces::expected_piece_counts(8'388'609, 3000, 2000);
    EXPECT_EQ(counts.to_json(), R"({"thumbnail":1,"screen":1,"full":6,"original":2})");
    // Zero sizes still count one thumbnail and one screen piece, but no full tile and no original
    // range.
    EXPECT_EQ(pieces::expected_piece_counts(0, 0, 0).to_json(), R"({"thumbnail":1,"screen":1,"full":0,"original":0})");
}

TEST(Pieces, OriginalRanges) {
    // One byte more than a full range, so that the second piece is as short as it can be.
    Bytes original(8'388'609);
    // The factor 7 is odd, so any 256 neighbouring bytes all differ and a range that starts a few
    // bytes off would not compare equal.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i * 7);
    const Payload first = pieces::piece_from_copy(original, Resolution::Original, 0);
    ASSERT_EQ(first.size(), 8'388'608u);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), original.begin()));
    EXPECT_EQ(pieces::piece_from_copy(original, Resolution::Original, 1), Payload{original.back()});
    // An index past the end gives an empty payload rather than an error. An empty original has no
    // piece 0 either, which agrees with its expected count of 0.
    EXPECT_TRUE(pieces::piece_from_copy(original, Resolution::Original, 2).empty());
    EXPECT_TRUE(pieces::piece_from_copy(Bytes{}, Resolution::Original, 0).empty());
}

TEST(Pieces, ThumbnailAndScreenAreOnePiece) {
    const Bytes copy = vantro_test::jpeg_file(vantro_test::quadrant_image(32, 16));
    for (const Resolution r : {Resolution::Thumbnail, Resolution::Screen}) {
        // The piece is the stored file itself, with no prefix and no new compression.
        EXPECT_EQ(pieces::piece_from_copy(copy, r, 0), copy);
        EXPECT_TRUE(pieces::piece_from_copy(copy, r, 1).empty());
    }
}

TEST(Pieces, FullCopyOf3000x2000IsSixTilesInDisplayOrientation) {
    // Stored 2000 wide and 3000 high with orientation 6: the display size is
    // 3000 x 2000 and the tiles are cut from the turned picture.
    vantro_test::ExifFields fields;
    // 0x0112 is the Exif orientation tag, and its value 6 asks the viewer to turn the picture a
    // quarter clockwise, which swaps width and height.
    fields.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    const Bytes copy =
        vantro_test::jpeg_file(vantro_test::quadrant_image(2000, 3000), vantro_test::build_exif(fields), 90);
    std::vector<iu::GridTile> tiles;
    for (pieces::PieceIndex i = 0; i < 6; ++i) {
        const Payload payload = pieces::piece_from_copy(copy, Resolution::Full, i);
        // This check must stop the test on failure, because the lines below form iterators at
        // begin() + 8.
        ASSERT_GT(payload.size(), 8u);
        // The region is computed from the display size, not from the stored 2000 x 3000, so a cut
        // made before turning would show up in the header or in the tile's dimensions.
        const auto region = pieces::tile_region(3000, 2000, i).value();
        EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 8), le(region.column, region.row)) << i;
        const Bytes jpeg(payload.begin() + 8, payload.end());
        EXPECT_EQ(iu::read_dimensions(jpeg), (iu::Dimensions{region.width, region.height})) << i;
        tiles.push_back({region.column, region.row, jpeg});
    }
    // Tile 4 is 1 * 3 + 1, thus row 1 and column 1. The header is spelled out in bytes here,
    // independently of le and tile_region.
    const Payload piece4 = pieces::piece_from_copy(copy, Resolution::Full, 4);
    EXPECT_EQ(Bytes(piece4.begin(), piece4.begin() + 8), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_TRUE(pieces::piece_from_copy(copy, Resolution::Full, 6).empty());

    // Joined again, the picture is the turned quadrant image: blue top-left.
    auto joined = iu::assemble_tile_grid(std::move(tiles));
    ASSERT_TRUE(joined.has_value()) << joined.error();
    const auto image = iu::decode_image(*joined).value().image;
    ASSERT_EQ(image.width, 3000u);
    ASSERT_EQ(image.height, 2000u);
    // Samples are taken ten pixels in from each corner and compared with a tolerance, since JPEG
    // is lossy and the picture has been compressed both as a whole and as tiles. The clockwise
    // turn moves the stored top-left red to the top right.
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 10, 10), vantro_test::kBlue));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 2990, 10), vantro_test::kRed));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 10, 1990), vantro_test::kYellow));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 2990, 1990), vantro_test::kGreen));
}

// All tiles from one decode are the per-tile pieces, byte for byte: turned
// and plain JPEGs, edge tiles one pixel wide, alpha, a container-oriented
// HEIC, a cut JPEG and bytes that are no image.
TEST(Pieces, AllTilesFromOneDecodeAreThePerTilePieces) {
    vantro_test::ExifFields turned;
    turned.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    // 2100 x 1100 pixels need 3 columns and 2 rows, so the cut copy made from this photo has six
    // tile places.
    const Bytes photo = vantro_test::jpeg_file(vantro_test::photo_like_image(2100, 1100), {}, 85);
    struct Case {
        std::string name;
        Bytes copy;
        std::size_t tiles;
    };
    // The tile counts follow from the display size: 1100 x 2100 turned is 2100 x 1100, thus 3 x 2;
    // 2049 x 1025 leaves a third column and a second row of a single pixel, again 3 x 2; 1500 x
    // 700 needs 2 x 1.
    std::vector<Case> cases = {
        {"turned JPEG", vantro_test::jpeg_file(vantro_test::quadrant_image(1100, 2100), vantro_test::build_exif(turned)),
         6},
        {"JPEG with one-pixel edge tiles", vantro_test::jpeg_file(vantro_test::photo_like_image(2049, 1025)), 6},
        {"JPEG of exactly one tile", vantro_test::jpeg_file(vantro_test::quadrant_image(1024, 1024)), 1},
        {"PNG with alpha",
         vantro_test::png_file(vantro_test::solid_image(1500, 700, {10, 200, 30}, iu::PixelLayout::Rgba)), 2},
        {"JPEG cut in its last rows", Bytes(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(photo.size() * 9 / 10)),
         6},
        {"no image", Bytes{0xFF, 0xD8, 0, 0}, 0},
    };
    // The case is added only if the fixture yields a file. 1100 x 1500 turned is 1500 x 1100,
    // which makes 2 x 2 tiles.
    if (auto heic = vantro_test::heif_file(vantro_test::quadrant_image(1100, 1500), vantro_test::HeifKind::Heic, 6)) {
        cases.push_back({"container-turned HEIC", std::move(*heic), 4});
    }
    for (const auto& c : cases) {
        const auto tiles = pieces::full_tiles_from_copy(c.copy);
        ASSERT_EQ(tiles.size(), c.tiles) << c.name;
        for (std::size_t i = 0; i < tiles.size(); ++i) {
            const auto index = static_cast<pieces::PieceIndex>(i);
            EXPECT_EQ(tiles[i], pieces::piece_from_copy(c.copy, Resolution::Full, index)) << c.name << " #" << i;
        }
        // The cut removes the end of the file and leaves the header with the picture size, so six
        // entries are expected though none holds data. Counting the empty ones also keeps the
        // comparison above from passing on empty payloads for the intact pictures.
        const auto empty_tiles = std::ranges::count_if(tiles, &Payload::empty);
        // A cut copy does not decode, whole or tile by tile.
        EXPECT_EQ(empty_tiles, c.name.starts_with("JPEG cut") ? 6 : 0) << c.name;
    }
}

TEST(Pieces, ReadFullTilesChecksTheStoredCopy) {
    vantro_test::TempDir dir;
    const Bytes copy = vantro_test::jpeg_file(vantro_test::quadrant_image(1500, 900));
    const auto path = dir / "full.jpeg";
    write_file(path, copy);
    const auto tiles = pieces::read_full_tiles(path, checksum_of(copy));
    ASSERT_TRUE(tiles.has_value());
    EXPECT_EQ(*tiles, pieces::full_tiles_from_copy(copy));
    Bytes changed = copy;
    // The file on disk stays as it was; one flipped bit in the copy in memory is enough to give a
    // checksum that the file does not match.
    changed.back() ^= 1;
    EXPECT_EQ(pieces::read_full_tiles(path, checksum_of(changed)).error(), FileResolutionStatus::BadChecksum);
    // A missing file is told apart from one whose content differs.
    EXPECT_EQ(pieces::read_full_tiles(dir / "missing.jpeg", checksum_of(copy)).error(),
              FileResolutionStatus::FileMissing);
}

TEST(Pieces, UndecodableFullCopyGivesEmptyPayloads) {
    // FF D8 is the marker that starts a JPEG, so these bytes begin like one but contain no
    // picture. The outcome is an empty payload, not an exception.
    EXPECT_TRUE(pieces::piece_from_copy(Bytes{0xFF, 0xD8, 0, 0}, Resolution::Full, 0).empty());
}

TEST(Pieces, ReadPieceChecksTheStoredCopy) {
    vantro_test::TempDir dir;
    const Bytes copy = vantro_test::jpeg_file(vantro_test::quadrant_image(40, 30));
    const auto path = dir / "copy.jpeg";
    write_file(path, copy);

    auto whole = pieces::read_piece(path, checksum_of(copy), Resolution::Thumbnail, 0);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, copy);
    // For an intact file an index past the last piece is no error: the result has a value, and
    // that value is empty.
    EXPECT_TRUE(pieces::read_piece(path, checksum_of(copy), Resolution::Thumbnail, 1)->empty());
    auto tile = pieces::read_piece(path, checksum_of(copy), Resolution::Full, 0);
    ASSERT_TRUE(tile.has_value());
    // A 40 x 30 picture fits in a single tile, at column 0 and row 0.
    EXPECT_EQ(Bytes(tile->begin(), tile->begin() + 8), le(0, 0));

    Bytes changed = copy;
    changed[changed.size() / 2] ^= 1;
    EXPECT_EQ(pieces::read_piece(path, checksum_of(changed), Resolution::Screen, 0).error(),
              FileResolutionStatus::BadChecksum);
    EXPECT_EQ(pieces::read_piece(dir / "missing.jpeg", checksum_of(copy), Resolution::Screen, 0).error(),
              FileResolutionStatus::FileMissing);

    // This function has no way to report an error: a wrong checksum, a missing file and content
    // that is no picture all give 0 x 0.
    EXPECT_EQ(pieces::stored_image_dimensions(path, checksum_of(copy)), (iu::Dimensions{40, 30}));
    EXPECT_EQ(pieces::stored_image_dimensions(path, checksum_of(changed)), (iu::Dimensions{0, 0}));
    EXPECT_EQ(pieces::stored_image_dimensions(dir / "missing.jpeg", checksum_of(copy)), (iu::Dimensions{0, 0}));
    // The checksum passed for the text is the right one, so here 0 x 0 comes from the content and
    // not from the verification.
    const Bytes text{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    write_file(dir / "text", text);
    EXPECT_EQ(pieces::stored_image_dimensions(dir / "text", checksum_of(text)), (iu::Dimensions{0, 0}));
}

// The shared read gives every piece exactly as read_piece does, failures
// included; inside a scope a whole copy is the verified read's own buffer.
TEST(Pieces, ReadPieceSharedGivesWhatReadPieceGives) {
    vantro_test::TempDir dir;
    const Bytes copy = vantro_test::jpeg_file(vantro_test::quadrant_image(40, 30));
    const auto path = dir / "copy.jpeg";
    write_file(path, copy);
    Bytes changed = copy;
    changed[changed.size() / 2] ^= 1;
    struct Case {
        std::filesystem::path location;
        Checksum checksum;
        Resolution resolution;
        pieces::PieceIndex index;
    };
    const Case cases[] = {
        {path, checksum_of(copy), Resolution::Thumbnail, 0}, {path, checksum_of(copy), Resolution::Screen, 1},
        {path, checksum_of(copy), Resolution::Original, 0},  {path, checksum_of(copy), Resolution::Original, 1},
        {path, checksum_of(copy), Resolution::Full, 0},      {path, checksum_of(changed), Resolution::Screen, 0},
        {dir / "missing.jpeg", checksum_of(copy), Resolution::Original, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.location << " " << static_cast<int>(c.resolution) << " " << c.index);
        const auto plain = pieces::read_piece(c.location, c.checksum, c.resolution, c.index);
        const auto shared = pieces::read_piece_shared(c.location, c.checksum, c.resolution, c.index);
        // Both results must agree on success before either is read, because the branch below looks
        // only at plain.
        ASSERT_EQ(shared.has_value(), plain.has_value());
        if (plain) {
            // The shared result holds a pointer to the payload, hence one dereference for the
            // result and one for the pointer.
            EXPECT_EQ(**shared, *plain);
        } else {
            EXPECT_EQ(shared.error(), plain.error());
        }
    }
    // The loop above ran without a scope. From here to the end of the test the scope is alive, so
    // that the second read can find the buffer of the first.
    const vantro_core::file::VerifiedReadScope scope;
    const auto kept = vantro_core::file::read_verified_shared(path, checksum_of(copy));
    ASSERT_TRUE(kept.has_value());
    const auto whole = pieces::read_piece_shared(path, checksum_of(copy), Resolution::Original, 0);
    ASSERT_TRUE(whole.has_value());
    // Compares addresses, not bytes: equal content in a second buffer would fail.
    EXPECT_EQ(whole->get(), kept->get());
}

TEST(Pieces, DimensionPrefix) {
    // 3000 is 0x0BB8 and 2000 is 0x07D0, each written as four bytes with the lowest first; the
    // payload follows unchanged.
    EXPECT_EQ(pieces::prefix_dimensions({0xAA, 0xBB}, 3000, 2000),
              (Bytes{0xB8, 0x0B, 0, 0, 0xD0, 0x07, 0, 0, 0xAA, 0xBB}));
    EXPECT_EQ(pieces::prefix_dimensions({}, 0, 0), Bytes(8, 0));
    // The prefix alone is the same eight bytes.
    const auto alone = pieces::dimension_prefix(0x01020304, 0xA0B0C0D0);
    EXPECT_EQ(Bytes(alone.begin(), alone.end()), pieces::prefix_dimensions({}, 0x01020304, 0xA0B0C0D0));
    EXPECT_EQ(Bytes(alone.begin(), alone.end()), (Bytes{0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0}));
}

TEST(Pieces, CollectKeepsTheLaterPayload) {
    // Index 0 comes twice, and the payload that stands later in the list, 3, replaces the 1.
    const auto map = pieces::collect_piece_payloads({{0, {1}}, {1, {2}}, {0, {3}}});
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(0), Payload{3});
    EXPECT_EQ(map.at(1), Payload{2});
}

TEST(Pieces, RebuildEachResolution) {
    const Bytes thumbnail = vantro_test::jpeg_file(vantro_test::quadrant_image(20, 10));
    // The prefix is dropped without regard to its value, even 0 x 0, and piece 1 is ignored
    // because a thumbnail consists of piece 0 alone.
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Thumbnail,
                                         {{0, pieces::prefix_dimensions(thumbnail, 0, 0)}, {1, {9, 9}}}),
              thumbnail);

    Bytes original(8'388'608 + 5);
    // Mixing in the higher bits makes neighbouring blocks of 256 bytes differ, so parts joined in
    // the wrong order or at a wrong offset would not compare equal.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    pieces::PiecePayloads parts;
    // Piece 1 is the last five bytes. It is stored first to show that the order of insertion does
    // not matter, and it gets no prefix, since only piece 0 of an original carries one.
    parts[1] = pieces::piece_from_copy(original, Resolution::Original, 1);
    parts[0] = pieces::prefix_dimensions(pieces::piece_from_copy(original, Resolution::Original, 0), 7, 7);
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Original, parts), original);
    const Bytes small(original.begin(), original.begin() + 1000);
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Original, {{0, pieces::prefix_dimensions(small, 7, 7)}}), small);

    const Bytes full = vantro_test::jpeg_file(vantro_test::quadrant_image(1500, 900));
    pieces::PiecePayloads tiles;
    // Tiles are used as they were cut: their eight leading bytes are the position that the joining
    // needs, so no dimension prefix is added.
    for (pieces::PieceIndex i = 0; i < 2; ++i) tiles[i] = pieces::piece_from_copy(full, Resolution::Full, i);
    auto rebuilt = pieces::rebuild_resolution(Resolution::Full, tiles);
    ASSERT_TRUE(rebuilt.has_value()) << rebuilt.error();
    // Only the size is compared, since the tiles have been through another lossy compression and
    // the bytes need not match.
    EXPECT_EQ(iu::read_dimensions(*rebuilt), (iu::Dimensions{1500, 900}));
}

TEST(Pieces, RebuildErrors) {
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Screen, {}).error(), "missing piece 0");
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Screen, {{1, Payload(20)}}).error(), "missing piece 0");
    // Seven bytes are one short of the eight-byte prefix.
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Thumbnail, {{0, Payload(7)}}).error(),
              "Thumbnail: piece 0 too short for dimension prefix");
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Original, {{0, Payload(3)}}).error(),
              "Original: piece 0 too short for dimension prefix");
    // Piece 2 shows that the original goes on, so the gap at index 1 is an error and not the end
    // of the data.
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Original, {{0, Payload(9)}, {2, Payload(1)}}).error(),
              "missing piece 1");
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Full, {{0, Payload(7)}}).error(),
              "Full: tile too short for position prefix");
    // With no tiles at all the message comes from the joining function, not from a check for piece
    // 0.
    EXPECT_EQ(pieces::rebuild_resolution(Resolution::Full, {}).error(), "assemble_tile_grid: empty input");
}

}  // namespace
