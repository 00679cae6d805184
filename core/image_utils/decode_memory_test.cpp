// The memory budget of a decode: hostile images (committed in
// fuzz/regressions/images/, and made here) are refused before their raster
// is set aside or decode within 256 MiB plus 64 bytes per byte of image data,
// through decode_image, the derived copies and a tile's assembly alike; and
// padding a refused file with bytes the decoder never reads does not get it
// past.
#include "core/image_utils/decoders.hpp"
#include "core/image_utils/heif_boxes.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/hostile_images.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/peak_memory.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

// Named: the tests of this folder are compiled as one unit.
namespace decode_memory_test {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_core::Resolution;
using vantro_test::Bytes;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

using vantro_test::gif_on_screen;
using vantro_test::jpeg_padded_claiming;
using vantro_test::webp_padded;

using vantro_test::in_child;

// Peak resident memory is only a fair measure without the sanitizers' shadow.
constexpr bool kMeasurable =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    false;
#else
    true;
#endif

// What the allocator and the libraries' own tables may add beyond the
// buffers a decode sets aside.
constexpr std::uint64_t kOverhead = 16 * kMiB;

// The header read of add_photos and of a tile grid's plan reads no chunk the
// decode would not: a file of text chunks costs it no more than the file.
TEST(DecodeMemory, ReadingThePngHeaderSkipsTheChunksTheDecoderDoesNotUse) {
    if (!kMeasurable) GTEST_SKIP() << "no fair measure under the sanitizers";
    for (const vantro_test::HostileImage& c : vantro_test::hostile_images()) {
        if (iu::sniff_format(c.file) != iu::PhotoFormat::Png) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iu::read_dimensions(c.file), (iu::Dimensions{1, 1}));
        const auto measured = in_child([&] { return iu::read_dimensions(c.file).has_value(); });
        ASSERT_TRUE(measured.has_value()) << "the child process ended abnormally";
        EXPECT_TRUE(measured->succeeded);
        EXPECT_LE(measured->peak_growth, kOverhead) << measured->peak_growth / kMiB << " MiB";
    }
}

// The measure itself: a child that fills 64 MiB shows them.
TEST(DecodeMemory, TheChildsPeakShowsWhatItFilled) {
    if (!kMeasurable) GTEST_SKIP() << "no fair measure under the sanitizers";
    const auto measured = in_child([] {
        std::vector<std::uint8_t> filled(64 * kMiB, 1);
        return filled[filled.size() / 2] == 1;
    });
    ASSERT_TRUE(measured.has_value());
    EXPECT_TRUE(measured->succeeded);
    EXPECT_GE(measured->peak_growth, 60 * kMiB);
    EXPECT_LE(measured->peak_growth, 64 * kMiB + kOverhead);
}

TEST(DecodeMemory, HostileImagesAreRefusedOrDecodeWithinTheBudget) {
    for (const vantro_test::HostileImage& c : vantro_test::hostile_images()) {
        SCOPED_TRACE(c.name);
        const auto decoded = iu::decode_image(c.file);
        if (c.refusal.empty()) {
            EXPECT_TRUE(decoded.has_value()) << decoded.error().message;
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_NE(decoded.error().message.find(c.refusal), std::string::npos) << decoded.error().message;
        }
        if (!kMeasurable) continue;
        const std::uint64_t bound = iu::decode_memory_budget(iu::image_data_bytes(c.file)) + kOverhead;
        const std::vector<std::pair<std::string, std::function<bool()>>> operations{
            {"decode", [&] { return iu::decode_image(c.file).has_value(); }},
            {"derived copies",
             [&] {
                 const std::array targets{Resolution::Full, Resolution::Screen, Resolution::Thumbnail};
                 return iu::derive_copies(c.file, targets).has_value();
             }},
            {"tile assembly", [&] { return iu::assemble_tile_grid({{0, 0, c.file}}).has_value(); }},
        };
        for (const auto& [operation, work] : operations) {
            SCOPED_TRACE(operation);
            const auto measured = in_child(work);
            ASSERT_TRUE(measured.has_value()) << "the child process ended abnormally";
            EXPECT_FALSE(measured->threw);
            EXPECT_EQ(measured->succeeded, c.refusal.empty());
            EXPECT_LE(measured->peak_growth, bound) << measured->peak_growth / kMiB << " MiB";
        }
    }
}

// A refusal states the figures it was decided on: the image data counted
// once, and the budget of that count.
TEST(DecodeMemory, TheRefusalStatesTheFiguresItWasDecidedOn) {
    const std::vector<std::pair<std::string, Bytes>> files{
        {"progressive grey jpeg declaring 16384 x 16384 after comments",
         jpeg_padded_claiming(
             vantro_test::progressive_jpeg_file(vantro_test::solid_image(16, 16, {9, 9, 9}, iu::PixelLayout::Gray)),
             16384, 16384, 1 * kMiB)},
        {"solid lossless webp of 16383 x 16383", vantro_test::image_regression("webp_lossless_solid_16383x16383_in_8480_bytes")},
    };
    for (const auto& [name, file] : files) {
        SCOPED_TRACE(name);
        const std::uint64_t data = iu::image_data_bytes(file);
        const auto decoded = iu::decode_image(file);
        ASSERT_FALSE(decoded.has_value());
        const std::string figures = "more than the " + std::to_string(iu::decode_memory_budget(data)) +
                                    " allowed for " + std::to_string(data) + " bytes of image data";
        EXPECT_NE(decoded.error().message.find(figures), std::string::npos) << decoded.error().message;
    }
}

// --- legitimate large photos joined from their tiles -----------------------

// The tiles of a width x height photo, 1024-pixel squares at quality 80; the
// tiles of one size share their bytes (the join decodes each all the same).
std::vector<iu::GridTile> photo_tiles(std::uint32_t width, std::uint32_t height) {
    constexpr std::uint32_t side = 1024;
    std::map<std::pair<std::uint32_t, std::uint32_t>, Bytes> made;
    std::vector<iu::GridTile> tiles;
    for (std::uint32_t r = 0; r * side < height; ++r) {
        for (std::uint32_t c = 0; c * side < width; ++c) {
            const std::uint32_t w = std::min(side, width - c * side);
            const std::uint32_t h = std::min(side, height - r * side);
            auto& bytes = made[{w, h}];
            if (bytes.empty()) bytes = *iu::encode_jpeg(vantro_test::photo_like_image(w, h, 1), 80);
            tiles.push_back({c, r, bytes});
        }
    }
    return tiles;
}

// A 60 MP photo joins in about one band's memory (a row of tiles across the
// photo), far below the raster a whole canvas took twice.
TEST(DecodeMemory, ALargePhotoJoinsInTheMemoryOfOneBand) {
    if (!kMeasurable) GTEST_SKIP() << "no fair measure under the sanitizers";
    constexpr std::uint32_t width = 9504;
    constexpr std::uint32_t height = 6336;
    const auto tiles = photo_tiles(width, height);
    const auto plan = iu::plan_tile_grid(tiles);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    std::uint64_t output = 0;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto measured = in_child([&] {
        auto joined = iu::assemble_tile_grid(tiles);
        const std::uint64_t size = joined ? joined->size() : 0;
        return joined.has_value() && ::write(fds[1], &size, sizeof size) == sizeof size;
    });
    ASSERT_EQ(::read(fds[0], &output, sizeof output), static_cast<ssize_t>(sizeof output));
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(measured.has_value()) << "the child process ended abnormally";
    EXPECT_TRUE(measured->succeeded);
    std::uint64_t tile_bytes = 0;
    for (const auto& tile : tiles) tile_bytes += tile.image.size();
    // The plan, the output held twice while it is handed over, the tiles'
    // copy the join takes.
    const std::uint64_t bound = plan->memory_bytes() + 2 * output + tile_bytes + kOverhead;
    EXPECT_LE(measured->peak_growth, bound) << measured->peak_growth / kMiB << " MiB";
    EXPECT_LT(measured->peak_growth, std::uint64_t{width} * height * 3 / 2) << measured->peak_growth / kMiB << " MiB";
}

// The image data of each format is what its decoder reads as pixels:
// segments, chunks and bytes around it do not count.
TEST(DecodeMemory, ImageDataLeavesOutMetadataAndPadding) {
    const auto photo = vantro_test::photo_like_image(64, 48);
    const Bytes jpeg = vantro_test::jpeg_file(photo);
    const Bytes webp = vantro_test::webp_file(photo);
    Bytes tiff_padded = vantro_test::tiff_file(photo);
    const std::uint64_t tiff_data = iu::image_data_bytes(tiff_padded);
    tiff_padded.resize(tiff_padded.size() + 5000, 0);
    struct Padded {
        std::string name;
        std::uint64_t plain;
        Bytes padded;
    };
    const std::vector<Padded> cases{
        {"jpeg with comments", iu::image_data_bytes(jpeg), jpeg_padded_claiming(jpeg, 64, 48, 70000)},
        {"webp with an unknown chunk", iu::image_data_bytes(webp), webp_padded(webp, 5000)},
        {"gif with a comment", iu::image_data_bytes(gif_on_screen(64, 48, 0)), gif_on_screen(64, 48, 5000)},
        {"tiff with trailing bytes", tiff_data, tiff_padded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(c.plain, 0u);
        EXPECT_EQ(iu::image_data_bytes(c.padded), c.plain);
    }
    // An uncompressed TIFF's strips hold every pixel: 64 x 48 RGB.
    EXPECT_EQ(tiff_data, 64u * 48 * 3);
}

}  // namespace
}  // namespace decode_memory_test

// HEIF: files whose cost lies in their structure rather than their pixels.
namespace decode_memory_test::heif {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_test::Bytes;

// A HEIC of one small coded image (item 1, primary) and `thumbnails` more
// items of the same data, each a thumbnail of item 1: a file whose cost
// lies in how many items it lists.
std::optional<Bytes> heic_with_thumbnails(std::uint32_t thumbnails) {
    const auto plain = vantro_test::heif_file(vantro_test::quadrant_image(64, 64), vantro_test::HeifKind::Heic);
    const auto coded = plain ? vantro_test::heif_coded_image(*plain) : std::nullopt;
    if (!coded) return std::nullopt;
    vantro_test::HeifLayout layout;
    layout.properties = {coded->config, vantro_test::heif_ispe(coded->width, coded->height)};
    layout.items.push_back({1, coded->item_type, coded->data, {1, 2}});
    for (std::uint32_t id = 2; id <= thumbnails + 1; ++id) {
        layout.items.push_back({id, coded->item_type, {}, {1, 2}, 1});
        layout.references.push_back({"thmb", id, {1}});
    }
    return vantro_test::heif_assemble(layout);
}

// A grid of `columns` x `rows` tiles, its output `width` x `height`, every
// tile located at the one copy of the same coded image: a file of a large
// declared image that costs almost nothing to store.
struct RepeatedTile {
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<Bytes> heic_grid_of_one_tile(const iu::Image& tile, const RepeatedTile& grid) {
    const auto plain = vantro_test::heif_file(tile, vantro_test::HeifKind::Heic);
    const auto coded = plain ? vantro_test::heif_coded_image(*plain) : std::nullopt;
    if (!coded || coded->width != tile.width || coded->height != tile.height) return std::nullopt;
    vantro_test::HeifLayout layout;
    layout.properties = {coded->config, vantro_test::heif_ispe(tile.width, tile.height),
                         vantro_test::heif_ispe(grid.width, grid.height)};
    layout.items.push_back({1, "grid", vantro_test::heif_grid_data(grid.rows, grid.columns, grid.width, grid.height), {3}});
    vantro_test::HeifItemReference tiles{"dimg", 1, {}};
    for (std::uint32_t id = 2; id < grid.columns * grid.rows + 2; ++id) {
        layout.items.push_back({id, coded->item_type, id == 2 ? coded->data : Bytes{}, {1, 2}, id == 2 ? 0u : 2u});
        tiles.to.push_back(id);
    }
    layout.references.push_back(tiles);
    return vantro_test::heif_assemble(layout);
}

std::optional<Bytes> heic_grid_of_one_tile_repeated(std::uint32_t columns, std::uint32_t rows, std::uint32_t tile) {
    return heic_grid_of_one_tile(vantro_test::photo_like_image(tile, tile),
                                 {.columns = columns, .rows = rows, .width = columns * tile, .height = rows * tile});
}

TEST(DecodeMemoryHeif, StructuresThatCostSecondsOrPaddingAreRefusedBeforeDecoding) {
    for (const vantro_test::HostileImage& c : vantro_test::hostile_images()) {
        const auto format = iu::sniff_format(c.file);
        if (format != iu::PhotoFormat::Heic && format != iu::PhotoFormat::Avif) continue;
        SCOPED_TRACE(c.name);
        const auto decoded = iu::decode_image(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_NE(decoded.error().message.find(c.refusal), std::string::npos) << decoded.error().message;
        // Their peaks are measured with the rest of the hostile table.
        EXPECT_LT(iu::image_data_bytes(c.file), 64 * 1024u);
    }
}

// The largest structures let through still decode or pass to the decoder:
// as many items as the bound allows, and a grid of as many tiles.
TEST(DecodeMemoryHeif, StructuresAtTheBoundsPassTheirChecks) {
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) GTEST_SKIP() << "libheif has no HEVC encoder";
    namespace decoders = iu::decoders;
    const auto at_item_bound = heic_with_thumbnails(static_cast<std::uint32_t>(iu::heif_boxes::kMaxItems) - 1);
    ASSERT_TRUE(at_item_bound.has_value());
    const auto decoded = iu::decode_image(*at_item_bound);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->image.width, 64u);
    const auto over_item_bound = heic_with_thumbnails(static_cast<std::uint32_t>(iu::heif_boxes::kMaxItems));
    ASSERT_TRUE(over_item_bound.has_value());
    EXPECT_FALSE(iu::decode_image(*over_item_bound).has_value());

    // 32 x 32 tiles of 256 x 256: the structure passes; the memory the
    // decode needs is then weighed against the image data like any other.
    const auto at_tile_bound = heic_grid_of_one_tile_repeated(32, 32, 256);
    ASSERT_TRUE(at_tile_bound.has_value());
    const auto plan = decoders::heif_decode_plan(*at_tile_bound);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->needed, std::uint64_t{8192} * 8192 * plan->bytes_per_pixel_x2 / 2);
    const auto over_tile_bound = heic_grid_of_one_tile_repeated(41, 25, 256);
    ASSERT_TRUE(over_tile_bound.has_value());
    const auto refused = decoders::heif_decode_plan(*over_tile_bound);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("a grid of 1025 tiles"), std::string::npos) << refused.error().message;
    // A grid of 2 x 2 at the least tile size decodes whole.
    const auto small_grid = heic_grid_of_one_tile_repeated(2, 2, 256);
    ASSERT_TRUE(small_grid.has_value());
    const auto grid = iu::decode_image(*small_grid);
    ASSERT_TRUE(grid.has_value()) << grid.error().message;
    EXPECT_EQ(grid->image.width, 512u);
    EXPECT_EQ(grid->image.height, 512u);
}

// A 48-megapixel HEIC (8064 x 6048) of a real camera's density (a sky
// with a sensor's grain, coded at quality 60) holds about 2.66 MB. Encoding
// that much takes a quarter of a minute, so the plan is checked on a grid of
// its size whose 512 x 512 tiles hold the coded data of tiles of such sky,
// of coarser and finer grain, as many of the coarser as keep the image data
// within the photo's (so that its budget is no larger); a photo of 1.5
// megapixels of the same kind decodes whole.
TEST(DecodeMemoryHeif, ALegitimateFortyEightMegapixelHeicFitsItsBudget) {
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) GTEST_SKIP() << "libheif has no HEVC encoder";
    constexpr std::uint64_t kPhotoBytes = 2'660'000;
    constexpr std::uint32_t kColumns = 16, kRows = 12, kTile = 512;
    std::optional<vantro_test::HeifCodedImage> fine, coarse;
    for (auto [grain, coded] : {std::pair{1, &fine}, std::pair{2, &coarse}}) {
        const auto file = vantro_test::heif_file_with(vantro_test::sky_image(kTile, kTile, grain),
                                                      vantro_test::HeifKind::Heic, {.quality = 60});
        ASSERT_TRUE(file.has_value());
        *coded = vantro_test::heif_coded_image(*file);
        ASSERT_TRUE(coded->has_value() && (*coded)->width == kTile);
    }
    const std::uint64_t tiles = kColumns * kRows;
    ASSERT_LT(fine->data.size(), coarse->data.size());
    ASSERT_LE(tiles * fine->data.size(), kPhotoBytes);
    const std::uint64_t coarse_tiles =
        std::min(tiles, (kPhotoBytes - tiles * fine->data.size()) / (coarse->data.size() - fine->data.size()));
    vantro_test::HeifLayout layout;
    layout.properties = {fine->config, coarse->config, vantro_test::heif_ispe(kTile, kTile),
                         vantro_test::heif_ispe(8064, 6048)};
    layout.items.push_back({1, "grid", vantro_test::heif_grid_data(kRows, kColumns, 8064, 6048), {4}});
    vantro_test::HeifItemReference dimg{"dimg", 1, {}};
    for (std::uint32_t i = 0; i < tiles; ++i) {
        const bool is_coarse = i < coarse_tiles;
        const auto& tile = is_coarse ? *coarse : *fine;
        layout.items.push_back({i + 2, tile.item_type, tile.data, {static_cast<std::uint16_t>(is_coarse ? 2 : 1), 3}});
        dimg.to.push_back(i + 2);
    }
    layout.references.push_back(dimg);
    const Bytes grid = vantro_test::heif_assemble(layout);

    const auto plan = iu::decoders::heif_decode_plan(grid);
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_LE(plan->image_data, kPhotoBytes);
    EXPECT_GT(plan->image_data, kPhotoBytes * 99 / 100);
    EXPECT_EQ(plan->needed, std::uint64_t{8064} * 6048 * plan->bytes_per_pixel_x2 / 2);
    EXPECT_LE(plan->needed, plan->budget);

    const auto photo = vantro_test::heif_file_with(vantro_test::sky_image(1536, 1024), vantro_test::HeifKind::Heic,
                                                   {.quality = 60});
    ASSERT_TRUE(photo.has_value());
    const auto decoded = iu::decode_image(*photo);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded->image.width, 1536u);
}

}  // namespace
}  // namespace decode_memory_test::heif
