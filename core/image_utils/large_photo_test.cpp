// Large legitimate photos pass every path that holds them: the join of their
// tiles on a peer, and the decode and derived copies of the joined photo.
// Smooth skies with the mild noise a sensor leaves compress far better than
// the memory they decode into, so these are the photos a memory budget
// refuses first. The largest are checked from the plan the join makes from
// the tiles' headers; a smaller one runs in full (make bench runs them all).
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/large_photos.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

// Named: the tests of this folder are compiled as one unit.
namespace large_photo_test {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_core::Resolution;
using vantro_test::Bytes;

constexpr std::uint32_t kTile = 1024;
using vantro_test::large_photos;
using vantro_test::LargePhoto;
using vantro_test::tiles_of;

std::uint64_t image_data(const std::vector<iu::GridTile>& tiles) {
    std::uint64_t total = 0;
    for (const auto& tile : tiles) total += iu::image_data_bytes(tile.image);
    return total;
}

// large_photos(): the photos a sender refused at tile assembly before the
// join went band by band.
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
