// The per-thread pool of sample buffers, and the rasters that use it.
#include "core/image_utils/sample_pool.hpp"

#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace {

namespace iu = vantro_core::image_utils;
namespace pool = vantro_core::image_utils::sample_pool;

// Empties this thread's pool, so that each case starts from nothing.
void drain_pool() {
    while (pool::kept_bytes() > 0) (void)pool::take(pool::kPooledBytes);
}

TEST(SamplePool, GivesBackLargeBuffersForTheNextTakeThatFits) {
    drain_pool();
    auto first = pool::take(3 * pool::kPooledBytes);
    ASSERT_EQ(first.size(), 3 * pool::kPooledBytes);
    const auto* memory = first.data();
    pool::give_back(std::move(first));
    EXPECT_EQ(pool::kept_bytes(), 3 * pool::kPooledBytes);

    // A smaller take reuses it; a larger one cannot.
    auto bigger = pool::take(4 * pool::kPooledBytes);
    EXPECT_NE(bigger.data(), memory);
    auto smaller = pool::take(2 * pool::kPooledBytes);
    EXPECT_EQ(smaller.data(), memory);
    EXPECT_EQ(smaller.size(), 2 * pool::kPooledBytes);
    EXPECT_EQ(pool::kept_bytes(), 0u);

    // Given back shortened, it is kept whole.
    pool::give_back(std::move(smaller));
    EXPECT_EQ(pool::kept_bytes(), 3 * pool::kPooledBytes);
    EXPECT_EQ(pool::take(3 * pool::kPooledBytes).data(), memory);
    drain_pool();
}

TEST(SamplePool, KeepsFewLargeBuffersAndTheLargestOnes) {
    drain_pool();
    pool::give_back(std::vector<std::uint8_t>(pool::kPooledBytes - 1));
    EXPECT_EQ(pool::kept_bytes(), 0u) << "small buffers are left to the allocator";
    pool::give_back(std::vector<std::uint8_t>(pool::kKeptBytes + 1));
    EXPECT_EQ(pool::kept_bytes(), 0u) << "a buffer over the budget is not kept";

    for (std::size_t mib : {2, 5, 3}) pool::give_back(std::vector<std::uint8_t>(mib * pool::kPooledBytes));
    static_assert(pool::kKeptBuffers == 2);
    EXPECT_EQ(pool::kept_bytes(), 8 * pool::kPooledBytes) << "the two largest stay";
    drain_pool();
}

TEST(SamplePool, EachThreadHasItsOwn) {
    drain_pool();
    pool::give_back(std::vector<std::uint8_t>(2 * pool::kPooledBytes));
    std::size_t seen_elsewhere = 1;
    std::thread([&] { seen_elsewhere = pool::kept_bytes(); }).join();
    EXPECT_EQ(seen_elsewhere, 0u);
    EXPECT_EQ(pool::kept_bytes(), 2 * pool::kPooledBytes);
    drain_pool();
}

TEST(SamplePool, ImagesGiveTheirSamplesBackAndRastersTakeThem) {
    drain_pool();
    const auto* memory = [] {
        iu::Image first = iu::Image::blank(1024, 1024, iu::PixelLayout::Rgb);
        return first.samples.data();
    }();
    EXPECT_EQ(pool::kept_bytes(), 3 * pool::kPooledBytes);

    // blank() takes the kept buffer and still gives zeros.
    auto dirty = pool::take(3 * pool::kPooledBytes);
    std::fill(dirty.begin(), dirty.end(), std::uint8_t{0xAB});
    pool::give_back(std::move(dirty));
    iu::Image again = iu::Image::blank(1024, 1024, iu::PixelLayout::Rgb);
    EXPECT_EQ(std::count(again.samples.begin(), again.samples.end(), 0), 3 * 1024 * 1024);

    EXPECT_EQ(again.samples.data(), memory);

    // Moving another image in gives back the samples it held.
    again = iu::Image::unset(8, 8, iu::PixelLayout::Gray);
    EXPECT_EQ(pool::kept_bytes(), 3 * pool::kPooledBytes);
    drain_pool();
}

TEST(SamplePool, ASecondDecodeOfAPhotoUsesTheFirstOnesMemory) {
    drain_pool();
    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_short(0x0112, 6)};
    const auto jpeg =
        vantro_test::jpeg_file(vantro_test::photo_like_image(1200, 900), vantro_test::build_exif(fields), 90);
    const std::size_t raster = 1200 * 900 * 3;
    std::vector<std::uint8_t> first_pixels;
    {
        auto first = iu::decode_oriented(jpeg);
        ASSERT_TRUE(first.has_value());
        first_pixels = first->samples;
    }
    // The stored-order raster and the turned one.
    EXPECT_EQ(pool::kept_bytes(), 2 * raster);
    auto second = iu::decode_oriented(jpeg);
    ASSERT_TRUE(second.has_value());
    // Both rasters came from the pool; the stored-order one went back.
    EXPECT_EQ(pool::kept_bytes(), raster);
    EXPECT_EQ(second->width, 900u);
    EXPECT_EQ(second->samples, first_pixels) << "reused memory changes no pixel";
    drain_pool();
}

}  // namespace
