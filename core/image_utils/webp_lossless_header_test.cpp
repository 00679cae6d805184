// The lossless WebP head: the groups of prefix codes an entropy image names,
// read from streams made bit by bit and from libwebp's own files.
#include "core/image_utils/webp_lossless_header.hpp"

#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstring>
#include <string>

// Named: the tests of this folder are compiled as one unit.
namespace webp_lossless_header_test {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_test::Bytes;

// The VP8L chunk's stream after its 5-byte header (the files here are simple: one chunk).
std::span<const std::uint8_t> stream_of(const Bytes& webp) {
    EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    return std::span<const std::uint8_t>(webp).subspan(20 + 5);
}

bool libwebp_decodes(const Bytes& webp) {
    int width = 0;
    int height = 0;
    std::uint8_t* rgb = WebPDecodeRGB(webp.data(), webp.size(), &width, &height);
    WebPFree(rgb);
    return rgb != nullptr;
}

TEST(WebpLosslessHeader, CountsTheGroupsAsLibwebpBuildsThem) {
    struct Made {
        std::uint32_t side, block_bits, groups, cache_bits;
        std::uint32_t expected_groups;
    };
    // Up to 1000 groups libwebp builds every group up to the highest; beyond
    // it, only those in use, which here are all of them.
    const std::vector<Made> cases{
        {16, 2, 1, 0, 1},       {16, 2, 2, 0, 2},      {64, 2, 256, 3, 256},
        {256, 2, 1000, 11, 1000}, {256, 2, 1001, 0, 1001}, {1024, 2, 65536, 0, 65536},
    };
    for (const Made& m : cases) {
        SCOPED_TRACE(m.groups);
        const Bytes webp = vantro_test::webp_lossless_with_groups(m.side, m.side, m.block_bits, m.groups, m.cache_bits);
        const auto found = iu::decoders::lossless_code_groups(stream_of(webp), m.side, m.side);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->groups, m.expected_groups);
        EXPECT_EQ(found->highest_group, m.groups - 1);
        EXPECT_EQ(found->color_cache_bits, m.cache_bits);
        EXPECT_TRUE(libwebp_decodes(webp));
    }
}

// libwebp's files take every path of the head: transforms with sub-images,
// colour indexing, LZ77 copies and a colour cache in the entropy image.
TEST(WebpLosslessHeader, ReadsLibwebpsOwnFiles) {
    const auto encode = [](const iu::Image& image, int method) {
        WebPConfig config;
        EXPECT_TRUE(WebPConfigInit(&config));
        config.lossless = 1;
        config.method = method;
        config.quality = 100;
        WebPPicture picture;
        EXPECT_TRUE(WebPPictureInit(&picture));
        picture.use_argb = 1;
        picture.width = static_cast<int>(image.width);
        picture.height = static_cast<int>(image.height);
        EXPECT_TRUE(WebPPictureImportRGB(&picture, image.samples.data(), static_cast<int>(image.row_bytes())));
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        EXPECT_TRUE(WebPEncode(&config, &picture));
        Bytes file(writer.mem, writer.mem + writer.size);
        WebPMemoryWriterClear(&writer);
        WebPPictureFree(&picture);
        return file;
    };
    struct Real {
        std::string name;
        iu::Image image;
        int method;
    };
    const std::vector<Real> cases{
        {"photo of 1024 x 1024", vantro_test::photo_like_image(1024, 1024), 4},
        {"photo of 512 x 512, slowest method", vantro_test::photo_like_image(512, 512, 4), 6},
        {"quadrants (a palette)", vantro_test::quadrant_image(300, 200), 4},
        {"one pixel", vantro_test::solid_image(1, 1, {1, 2, 3}), 0},
    };
    for (const Real& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes webp = encode(c.image, c.method);
        const auto found = iu::decoders::lossless_code_groups(stream_of(webp), c.image.width, c.image.height);
        ASSERT_TRUE(found.has_value());
        EXPECT_GE(found->groups, 1u);
        EXPECT_LE(found->groups, 2600u);  // libwebp's encoder keeps its entropy image within 2600 blocks
        const auto decoded = iu::decode_image(webp);
        EXPECT_TRUE(decoded.has_value()) << decoded.error().message;
    }
}

// Cut anywhere, a stream is refused or read as far as it goes, never past its end.
TEST(WebpLosslessHeader, AShortStreamIsNotReadPastItsEnd) {
    const Bytes webp = vantro_test::webp_lossless_with_groups(64, 64, 2, 200, 4);
    const auto stream = stream_of(webp);
    const auto whole = iu::decoders::lossless_code_groups(stream, 64, 64);
    ASSERT_TRUE(whole.has_value());
    std::size_t read_whole = 0;
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
        const Bytes copy(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));  // no bytes beyond
        const auto found = iu::decoders::lossless_code_groups(copy, 64, 64);
        if (found) {
            EXPECT_EQ(found->groups, whole->groups);
            ++read_whole;
        }
    }
    // The groups' own codes come after the entropy image: a stream cut among them still names every group.
    EXPECT_GT(read_whole, 0u);
    EXPECT_FALSE(iu::decoders::lossless_code_groups({}, 64, 64).has_value());
}

TEST(WebpLosslessHeader, TheTablesOfMoreGroupsAndAWiderCacheCostMore) {
    const auto bytes = [](std::uint32_t groups, std::uint32_t cache_bits) {
        return iu::decoders::lossless_huffman_bytes({groups, groups - 1, cache_bits});
    };
    EXPECT_LT(bytes(1, 0), bytes(2, 0));
    EXPECT_LT(bytes(100, 0), bytes(100, 11));
    // The format's most groups cost far beyond a 1024 x 1024 image's 4 MB of pixels.
    EXPECT_GT(bytes(65536, 0), std::uint64_t{700} << 20);
}

}  // namespace
}  // namespace webp_lossless_header_test
