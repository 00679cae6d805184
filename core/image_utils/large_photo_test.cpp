// Large legitimate photos pass every path that holds them: the join of their
// tiles on a peer, and the decode and derived copies of the joined photo.
// Smooth skies with the mild noise a sensor leaves compress far better than
// the memory they decode into, so these are the photos a memory budget
// refuses first. The largest are checked from the plan the join makes from
// the tiles' headers; a smaller one runs in full (make bench runs them all).
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

// Named: the tests of this folder are compiled as one unit.
namespace large_photo_test {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_core::Resolution;
using vantro_test::Bytes;

constexpr std::uint32_t kTile = 1024;

struct LargePhoto {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int grain;  // noise of +-grain levels a sample
};

// A sky from deep blue at the top to pale at the horizon, with a faint
// sideways drift and a sensor's noise, the pixels of the photo at (x0, y0).
iu::Image sky(const LargePhoto& photo, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    iu::Image image = iu::Image::unset(w, h, iu::PixelLayout::Rgb);
    std::uint32_t noise = 2463534242u ^ (x0 * 31 + y0);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = image.row(y);
        const double fy = static_cast<double>(y0 + y) / photo.height;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x0 + x) / photo.width;
            const std::array<double, 3> base{40 + 150 * fy + 10 * fx, 90 + 110 * fy, 200 + 40 * fy - 15 * fx};
            for (int c = 0; c < 3; ++c) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const int grain = photo.grain == 0 ? 0
                                                   : static_cast<int>(noise % (2 * photo.grain + 1)) - photo.grain;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base[c]) + grain, 0, 255));
            }
        }
    }
    return image;
}

// The full copy's tiles as a sender cuts them: 1024-pixel squares, quality 80.
// With `every_tile` false, the tiles of one size share the bytes of the first
// one made (a plan reads only headers and image data, which differ little
// from tile to tile of a sky).
std::vector<iu::GridTile> tiles_of(const LargePhoto& photo, bool every_tile) {
    const std::uint32_t columns = (photo.width + kTile - 1) / kTile;
    const std::uint32_t rows = (photo.height + kTile - 1) / kTile;
    std::vector<iu::GridTile> tiles;
    std::vector<std::pair<iu::Dimensions, Bytes>> made;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t w = std::min(kTile, photo.width - c * kTile);
            const std::uint32_t h = std::min(kTile, photo.height - r * kTile);
            const auto same = std::ranges::find_if(made, [&](const auto& m) {
                return m.first == iu::Dimensions{w, h};
            });
            if (!every_tile && same != made.end()) {
                tiles.push_back({c, r, same->second});
                continue;
            }
            // Sizes met first are made at the photo's middle, where a sky is
            // as plain as anywhere.
            const std::uint32_t x0 = every_tile ? c * kTile : std::min(photo.width - w, photo.width / 2);
            const std::uint32_t y0 = every_tile ? r * kTile : std::min(photo.height - h, photo.height / 2);
            auto jpeg = iu::encode_jpeg(sky(photo, x0, y0, w, h), iu::kDerivedJpegQuality);
            EXPECT_TRUE(jpeg.has_value());
            if (!every_tile) made.emplace_back(iu::Dimensions{w, h}, *jpeg);
            tiles.push_back({c, r, std::move(*jpeg)});
        }
    }
    return tiles;
}

std::uint64_t image_data(const std::vector<iu::GridTile>& tiles) {
    std::uint64_t total = 0;
    for (const auto& tile : tiles) total += iu::image_data_bytes(tile.image);
    return total;
}

// The photos a sender refused at tile assembly before the join went band by
// band: smooth 60 and 108 MP skies (their rasters about 180 times their
// image data) and a 200 MP one with grain (about 43 times).
const std::vector<LargePhoto>& large_photos() {
    static const std::vector<LargePhoto> photos{
        {"smooth 60 MP", 9504, 6336, 1},
        {"smooth 108 MP", 12000, 9000, 1},
        {"grainy 200 MP", 16320, 12240, 7},
    };
    return photos;
}

TEST(LargePhotos, TheirTilesJoinWithinTheBudgetByThePlan) {
    for (const LargePhoto& photo : large_photos()) {
        SCOPED_TRACE(photo.name);
        const auto tiles = tiles_of(photo, false);
        const auto plan = iu::plan_tile_grid(tiles);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        EXPECT_EQ(plan->width, photo.width);
        EXPECT_EQ(plan->height, photo.height);
        // One band of 1024 rows and one tile beside the encoder's buffers;
        // a regular grid keeps nothing for the bands below.
        EXPECT_EQ(plan->band_bytes, std::uint64_t{photo.width} * kTile * 3);
        EXPECT_EQ(plan->held_bytes, 0u);
        const std::uint64_t raster = std::uint64_t{photo.width} * photo.height * 3;
        EXPECT_LT(plan->memory_bytes(), raster / 4);
        EXPECT_LE(plan->memory_bytes(), iu::decode_memory_budget(image_data(tiles)));
        // Within the allowance alone: however plainly a sky compresses, its
        // image data never needs counting.
        EXPECT_LE(plan->memory_bytes(), iu::kDecodeMemoryAllowance);
    }
}

// Under the sanitizers a smaller photo: the same path, a tenth of the time.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr LargePhoto kFullRun{"smooth 12 MP", 4000, 3000, 1};
#else
constexpr LargePhoto kFullRun{"smooth 60 MP", 9504, 6336, 1};
#endif

TEST(LargePhotos, ASmoothPhotoJoinsDecodesAndGivesItsCopies) {
    auto joined = iu::assemble_tile_grid(tiles_of(kFullRun, true));
    ASSERT_TRUE(joined.has_value()) << joined.error();
    EXPECT_EQ(iu::read_dimensions(*joined), (iu::Dimensions{kFullRun.width, kFullRun.height}));
    // The joined full copy is what the peer then decodes and derives from.
    {
        const auto decoded = iu::decode_image(*joined);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(decoded->image.width, kFullRun.width);
        // The middle of the sky survived the join: blue above pale.
        const auto top = vantro_test::rgb_at(decoded->image, kFullRun.width / 2, 10);
        const auto bottom = vantro_test::rgb_at(decoded->image, kFullRun.width / 2, kFullRun.height - 10);
        EXPECT_GT(top[2], top[0]);
        EXPECT_GT(bottom[0], top[0] + 100);
    }
    const std::array targets{Resolution::Full, Resolution::Screen, Resolution::Thumbnail};
    const auto copies = iu::derive_copies(*joined, targets);
    ASSERT_TRUE(copies.has_value()) << copies.error();
    EXPECT_EQ(iu::read_dimensions((*copies)[0]), (iu::Dimensions{kFullRun.width, kFullRun.height}));
    EXPECT_EQ(iu::read_dimensions((*copies)[1]), iu::fit_within(kFullRun.width, kFullRun.height, iu::kScreenBox));
    EXPECT_EQ(iu::read_dimensions((*copies)[2]), iu::fit_within(kFullRun.width, kFullRun.height, iu::kThumbnailBox));
}

}  // namespace
}  // namespace large_photo_test
