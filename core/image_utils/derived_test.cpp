// Derived sizes, the clipboard image, resampling and the tile join.
#include "core/base/log.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/image_utils/resample.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <expected>
#include <utility>
#include <vector>
#include <map>
#include <string>
#include <tuple>

namespace {

namespace iu = vantro_core::image_utils;
using iu::Dimensions;
using iu::PixelLayout;
using iu::SampleDepth;
using vantro_core::Resolution;
using vantro_test::Bytes;

// An Exif block whose first directory holds one entry, the orientation tag 0x0112. Values 1 to 4
// keep the sides of the picture; 5 to 8 swap width and height, which is why the cases with 6 and 8
// expect turned sizes.
Bytes orientation_block(std::uint16_t orientation) {
    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_short(0x0112, orientation)};
    return vantro_test::build_exif(fields);
}

iu::Image decode(const Bytes& jpeg) {
    auto decoded = iu::decode_image(jpeg);
    EXPECT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->format, iu::PhotoFormat::Jpeg);
    return decoded ? std::move(decoded->image) : iu::Image{};
}

// Mean difference in sample levels, from 0 for equal images to 255. Both images should have as
// many samples as each other; a mismatch is recorded as a failure but does not stop the loop, so
// the loop runs to the shorter length to stay inside both. For {10, 20} against {13, 20} the
// result is 3 / 2 = 1.5.
double mean_abs_difference(const iu::Image& a, const iu::Image& b) {
    EXPECT_EQ(a.samples.size(), b.samples.size());
    double sum = 0;
    for (std::size_t i = 0; i < std::min(a.samples.size(), b.samples.size()); ++i) {
        sum += std::abs(int{a.samples[i]} - int{b.samples[i]});
    }
    // The divisor is at least 1, so two empty images give 0 and not 0 / 0, a NaN that would fail
    // every comparison with a limit.
    return sum / static_cast<double>(std::max<std::size_t>(1, a.samples.size()));
}

TEST(FitWithin, RatioAndRounding) {
    struct Case {
        std::uint32_t w, h, box;
        Dimensions expected;
    };
    // The longer side becomes the box and the other side is scaled and rounded, small images being
    // enlarged too. 5000x1 in 256 gives a height of 0.0512, which rounds to 0 and has to be raised
    // to 1; 1000x3 gives 0.768, which rounds to 1 by itself.
    const std::vector<Case> cases{
        {100, 50, 256, {256, 128}},   {100, 50, 1024, {1024, 512}}, {5000, 1, 256, {256, 1}},
        {256, 100, 256, {256, 100}},  {4000, 3000, 1024, {1024, 768}}, {3000, 4000, 1024, {768, 1024}},
        {1, 1, 256, {256, 256}},      {3, 1000, 256, {1, 256}},     {2048, 1000, 1024, {1024, 500}},
        {1025, 1025, 256, {256, 256}}, {1000, 3, 256, {256, 1}},    {512, 341, 256, {256, 171}},  // 170.5 rounds up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(iu::fit_within(c.w, c.h, c.box), c.expected) << c.w << "x" << c.h << " in " << c.box;
    }
}

TEST(ResizeForResolution, Sizes) {
    struct Case {
        std::string name;
        std::uint32_t w, h;
        std::uint16_t orientation;
        Resolution target;
        Dimensions expected;
    };
    // The expected size is that of the picture as shown, so orientation comes before the fit:
    // 4000x3000 with orientation 6 is 3000x4000, and in the 1024 box 3000 * 1024 / 4000 = 768
    // wide. The full copy has no box and just swaps the sides.
    const std::vector<Case> cases{
        {"100x50 thumbnail", 100, 50, 1, Resolution::Thumbnail, {256, 128}},
        {"100x50 screen", 100, 50, 1, Resolution::Screen, {1024, 512}},
        {"100x50 full", 100, 50, 1, Resolution::Full, {100, 50}},
        {"5000x1 thumbnail", 5000, 1, 1, Resolution::Thumbnail, {256, 1}},
        {"256x100 thumbnail keeps its size", 256, 100, 1, Resolution::Thumbnail, {256, 100}},
        {"4000x3000 turned thumbnail", 4000, 3000, 6, Resolution::Thumbnail, {192, 256}},
        {"4000x3000 turned screen", 4000, 3000, 6, Resolution::Screen, {768, 1024}},
        {"4000x3000 turned full", 4000, 3000, 6, Resolution::Full, {3000, 4000}},
        {"2048x2048 screen", 2048, 2048, 1, Resolution::Screen, {1024, 1024}},
        {"1030x1030 thumbnail", 1030, 1030, 1, Resolution::Thumbnail, {256, 256}},
        {"1x1 thumbnail grows", 1, 1, 1, Resolution::Thumbnail, {256, 256}},
    };
    // Input files are kept by size and orientation, because several cases differ only in the
    // target and encoding a 4000x3000 picture again for each would be slow. The target is not part
    // of the key since it does not change the input.
    std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint16_t>, Bytes> files;
    for (const auto& c : cases) {
        // A new key gets an empty entry, which is filled on the next line; a known key leaves the
        // stored file alone. The generator must therefore depend on nothing outside the key.
        auto [it, added] = files.try_emplace({c.w, c.h, c.orientation});
        if (added) it->second = vantro_test::jpeg_file(vantro_test::quadrant_image(c.w, c.h), orientation_block(c.orientation));
        const Bytes& file = it->second;
        auto jpeg = iu::resize_for_resolution(file, c.target);
        // This stops the test where the later checks only record a failure, because they read
        // through the result and there would be nothing to read.
        ASSERT_TRUE(jpeg.has_value()) << c.name << ": " << jpeg.error();
        EXPECT_EQ(iu::sniff_format(*jpeg), iu::PhotoFormat::Jpeg) << c.name;
        EXPECT_EQ(iu::read_dimensions(*jpeg), c.expected) << c.name;
    }
}

// The full copy and an image encoded turned are the bytes of encoding the
// image turned whole first, for every orientation and for grey and colour.
TEST(ResizeForResolution, FullCopyIsTheTurnedImageEncoded) {
    // Neither side of these images is a multiple of 8 or 16, so the partly filled JPEG blocks lie
    // at the right and bottom. A turn moves different pixels there, which a turning encoder has to
    // pad just as if the image had been turned beforehand.
    const iu::Image colour = vantro_test::photo_like_image(75, 41);
    iu::Image grey = iu::Image::blank(37, 70, PixelLayout::Gray);
    // The product wraps at 256. Row 1 starts at 37 * 7 = 259, stored as 3, so neighbouring rows
    // differ and a mirrored or turned copy cannot pass for the original.
    for (std::size_t i = 0; i < grey.samples.size(); ++i) grey.samples[i] = static_cast<std::uint8_t>(i * 7);
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const Bytes file = vantro_test::jpeg_file(colour, orientation_block(orientation), 90);
        const auto full = iu::resize_for_resolution(file, Resolution::Full);
        ASSERT_TRUE(full.has_value()) << full.error();
        // Both sides start from the same lossy file, so its decoding errors are equal and the
        // comparison can be byte for byte. It holds only while both encode at the same quality,
        // hence the shared constant.
        EXPECT_EQ(*full, iu::encode_jpeg(iu::decode_oriented(file).value(), iu::kDerivedJpegQuality).value());
        // The list needs one element type. The colour image is const and the grey one is not, so
        // without the cast the two pointers would differ in type and the list would not compile.
        for (const iu::Image* image : {&colour, static_cast<const iu::Image*>(&grey)}) {
            EXPECT_EQ(iu::encode_jpeg_oriented(*image, orientation, 80).value(),
                      iu::encode_jpeg(iu::apply_orientation(*image, orientation), 80).value());
        }
    }
}

// At 256x256 the picture already fills the thumbnail box, so the copy must equal a plain decode
// and encode. Equal bytes are a stricter check than equal sizes: a resampling pass that altered
// even a few samples would show.
TEST(ResizeForResolution, ExactBoxIsReencodedWithoutResampling) {
    const Bytes file = vantro_test::png_file(vantro_test::photo_like_image(256, 256));
    auto thumbnail = iu::resize_for_resolution(file, Resolution::Thumbnail);
    ASSERT_TRUE(thumbnail.has_value());
    auto direct = iu::encode_jpeg(iu::decode_oriented(file).value(), iu::kDerivedJpegQuality);
    EXPECT_EQ(*thumbnail, *direct);
}

TEST(ResizeForResolution, ReducedScaleDecodeMatchesFullDecode) {
    // The fast path for large JPEGs (reduced DCT scale, then Lanczos) must give
    // the same picture, orientation included, as resampling the full decode;
    // so must both copies made from one decode, the thumbnail from the
    // screen copy's raster.
    const Bytes file =
        vantro_test::jpeg_file(vantro_test::photo_like_image(1600, 1200), orientation_block(6), 92);
    // The copies come back in the order of this list. The index chosen further down, 0 for the
    // thumbnail and 1 for the screen copy, relies on it, so the two must change together.
    const std::array both{Resolution::Thumbnail, Resolution::Screen};
    const auto together = iu::derive_copies(file, both);
    ASSERT_TRUE(together.has_value());
    ASSERT_EQ(together->size(), 2u);
    for (const auto& [target, box] : {std::pair{Resolution::Thumbnail, 256u}, std::pair{Resolution::Screen, 1024u}}) {
        auto fast = iu::resize_for_resolution(file, target);
        ASSERT_TRUE(fast.has_value());
        const iu::Image full = iu::decode_oriented(file).value();
        // The box is applied to the turned picture: 1600x1200 with orientation 6 is 1200x1600,
        // which gives 192x256 for the thumbnail and 768x1024 for the screen copy.
        const Dimensions size = iu::fit_within(full.width, full.height, box);
        const iu::Image reference = iu::resize_lanczos3(full, size.width, size.height);
        // The reference is encoded and decoded too, so that both sides carry JPEG loss. Compared
        // with the raw resampled pixels, the copies would also be charged for the compression and
        // the limit would say less about the resampling.
        const iu::Image reference_jpeg = decode(iu::encode_jpeg(reference, 80).value());
        const Bytes& made_together = (*together)[target == Resolution::Thumbnail ? 0 : 1];
        for (const Bytes* jpeg : std::array<const Bytes*, 2>{&*fast, &made_together}) {
            const iu::Image got = decode(*jpeg);
            ASSERT_EQ(got.width, size.width);
            ASSERT_EQ(got.height, size.height);
            // The two paths filter differently, so equal samples cannot be asked for; an average
            // of less than 3 levels out of 255 is. A wrong orientation or a shifted picture would
            // differ by far more over textured content.
            EXPECT_LT(mean_abs_difference(got, reference_jpeg), 3.0) << "box " << box;
        }
    }
}

TEST(ResizeForResolution, SixteenBitAndAlphaImagesGetDerivedCopies) {
    const Bytes deep = vantro_test::png_file(
        vantro_test::solid_image(40, 20, {200, 100, 50}, PixelLayout::Rgb, SampleDepth::Sixteen));
    // The hidden colour is black and the alpha is 0. If alpha were simply dropped the copy would
    // come out black, so the white expected below shows that the picture was laid onto a white
    // ground.
    const Bytes clear = vantro_test::png_file(
        vantro_test::solid_image(40, 20, {0, 0, 0}, PixelLayout::Rgba, SampleDepth::Eight, 0));
    const Bytes deep_clear = vantro_test::png_file(
        vantro_test::solid_image(40, 20, {0, 0, 0}, PixelLayout::GrayAlpha, SampleDepth::Sixteen, 0));
    // The cases hold references to the files above and copy nothing, so those files must outlive
    // this array.
    const struct {
        std::string name;
        const Bytes& file;
        std::array<std::uint8_t, 3> colour;
    } cases[] = {{"16-bit", deep, {200, 100, 50}},
                 {"transparent flattens onto white", clear, {255, 255, 255}},
                 {"16-bit transparent grey", deep_clear, {255, 255, 255}}};
    for (const auto& c : cases) {
        for (const Resolution target : {Resolution::Thumbnail, Resolution::Screen, Resolution::Full}) {
            auto jpeg = iu::resize_for_resolution(c.file, target);
            ASSERT_TRUE(jpeg.has_value()) << c.name << ": " << jpeg.error();
            const iu::Image image = decode(*jpeg);
            // The centre is read because it exists at each of the three sizes, 256x128, 1024x512
            // and 40x20. The tolerance of 3 levels leaves room for JPEG rounding of a flat colour.
            EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, image.width / 2, image.height / 2),
                                                 c.colour, 3))
                << c.name;
        }
    }
}

TEST(ResizeForResolution, DecodeFailureText) {
    auto result = iu::resize_for_resolution(Bytes{'n', 'o', 'p', 'e'}, Resolution::Thumbnail);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "decode image: The image format could not be determined");
    Bytes cut = vantro_test::jpeg_file(vantro_test::photo_like_image(64, 64));
    // Half the file still begins like a JPEG, so the format is recognised and the failure comes
    // from the decoder itself, unlike the four bytes above, which fail at the recognition.
    cut.resize(cut.size() / 2);
    result = iu::resize_for_resolution(cut, Resolution::Screen);
    ASSERT_FALSE(result.has_value());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is left open because it depends on how the decoder words the fault.
    EXPECT_EQ(result.error().rfind("decode image: JPEG: ", 0), 0u) << result.error();
}

TEST(ResizeForResolutionDeathTest, OriginalStopsTheProgram) {
    const Bytes file = vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8));
    // The log goes to standard output; the death test reads standard error.
    const auto to_stderr = [](vantro_core::log::Level, std::string_view, std::string_view message) {
        // A string view need not end in a zero byte, so the length is passed as the precision; a
        // plain %s could read past the end.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    };
    // The statement runs in a child process, and the pattern is matched against what that child
    // writes to standard error. The observer is added inside the statement, so it exists in the
    // child alone and other tests keep their logging as it was.
    EXPECT_DEATH(
        {
            vantro_core::log::add_observer(to_stderr);
            (void)iu::resize_for_resolution(file, Resolution::Original);
        },
        "resize to original : cannot");
}

TEST(LoadForClipboard, FitsWithoutEnlarging) {
    struct Case {
        std::uint32_t w, h;
        std::uint16_t orientation;
        Dimensions expected;
    };
    // Unlike the thumbnail and screen copies, a small picture keeps its size here: 300x200 stays
    // as it is. With orientation 8 the 2048x1000 picture is 1000x2048 before the fit, so the
    // result is 500x1024.
    for (const auto& c : {Case{1024, 800, 1, {1024, 800}}, Case{2048, 1000, 1, {1024, 500}},
                          Case{300, 200, 1, {300, 200}}, Case{2048, 1000, 8, {500, 1024}}}) {
        const Bytes file = vantro_test::png_file(vantro_test::quadrant_image(c.w, c.h), orientation_block(c.orientation));
        auto image = iu::load_for_clipboard(file);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ((Dimensions{image->width, image->height}), c.expected) << c.w << "x" << c.h;
    }
    const Bytes fits = vantro_test::png_file(vantro_test::photo_like_image(1024, 800));
    // A picture that fits exactly must come through with its samples untouched, which the size
    // check alone would not show.
    EXPECT_EQ(iu::load_for_clipboard(fits)->samples, iu::decode_oriented(fits)->samples);
    EXPECT_FALSE(iu::load_for_clipboard(Bytes{1, 2, 3}).has_value());
}

// The pixel limit is checked on the header's size, before the decoders'
// larger budget or the (here missing) pixel data come into play; a large
// JPEG decoded at a reduced scale still ends at the full image's target size.
TEST(LoadForClipboard, RefusesTooManyPixelsBeforeDecodingAndKeepsTheTargetSizeOfAReducedDecode) {
    Bytes bmp = vantro_test::bmp_file(vantro_test::quadrant_image(4, 4));
    // BMP header numbers are stored low byte first: 12000 is 0x2EE0, written as E0 2E 00 00.
    // Offsets 18 and 22 hold the width and the height, so the file claims a size that its 4x4
    // pixel data cannot fill.
    const auto set_le32 = [&](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bmp[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    set_le32(18, 12000);
    set_le32(22, 12000);
    // These two checks guard the premise. 144000000 pixels must lie above the clipboard limit and
    // below the decoders' limit; if a constant moves past it, the test stops here instead of
    // passing or failing for another reason.
    ASSERT_GT(std::uint64_t{12000} * 12000, iu::kMaxClipboardSourcePixels);
    ASSERT_LT(std::uint64_t{12000} * 12000, iu::kMaxDecodedPixels);
    auto refused = iu::load_for_clipboard(bmp);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "the image has 144000000 pixels, more than the 134217728 of a clipboard copy");

    // 3000 x 2000 decodes at 1/2 (1500 x 1000) and is averaged to 1024 x 683.
    const Bytes jpeg = vantro_test::jpeg_file(vantro_test::quadrant_image(3000, 2000));
    auto image = iu::load_for_clipboard(jpeg);
    ASSERT_TRUE(image.has_value());
    // The height is 2000 * 1024 / 3000 = 682.67, rounded to 683. It has to be worked out from the
    // full size in the header, so that rounding in a reduced decode cannot shift it by a pixel.
    EXPECT_EQ((Dimensions{image->width, image->height}), (Dimensions{1024, 683}));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(*image, 1000, 670), vantro_test::kYellow));
}

TEST(Resample, AreaAverageRowByRowGivesTheSamePixelsAsTheWholeImage) {
    struct Case {
        iu::Image image;
        std::uint32_t w, h;
    };
    // The sizes cover ratios that are not whole, such as 37 to 10, an unchanged size, one channel
    // and four, and a reduction to a single row, where each source row adds to the same output
    // row.
    const std::vector<Case> cases{
        {vantro_test::photo_like_image(37, 23), 10, 7},
        {vantro_test::photo_like_image(64, 40), 64, 40},
        {vantro_test::solid_image(16, 9, {90, 0, 0}, PixelLayout::Gray), 5, 4},
        {vantro_test::solid_image(50, 3, {10, 200, 30}, PixelLayout::Rgba, SampleDepth::Eight, 77), 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.image.width << "x" << c.image.height << " to " << c.w << "x" << c.h);
        std::uint32_t y = 0;
        // The reducer asks for source rows from top to bottom by calling back with a buffer for
        // one row. The callback fills it and returns true to go on; the counter it advances is
        // also what tells how many rows were taken.
        auto rows = iu::resize_area_average_rows(c.image.width, c.image.height, c.image.layout, c.w, c.h,
                                                 [&](std::uint8_t* row) {
                                                     std::memcpy(row, c.image.row(y++), c.image.row_bytes());
                                                     return true;
                                                 });
        ASSERT_TRUE(rows.has_value());
        // Every source row must be asked for exactly once. Fewer calls would mean that the last
        // output row lacks part of its area.
        EXPECT_EQ(y, c.image.height);
        EXPECT_EQ(rows->samples, iu::resize_area_average(c.image, c.w, c.h).samples);
    }
    // A source that stops gives nothing.
    int given = 0;
    // The fifth call returns false, after four of the eight rows. Enough rows for the upper half
    // of the output have been given by then, yet the whole result must be empty rather than a
    // half-filled image.
    EXPECT_FALSE(iu::resize_area_average_rows(8, 8, PixelLayout::Gray, 2, 2, [&](std::uint8_t*) {
                     return ++given < 5;
                 }).has_value());
}

// A large JPEG goes through the row-by-row reduction: the same pixels as
// averaging its half-scale decode whole, and a cut file is an error, never
// part of an image.
TEST(LoadForClipboard, ALargeJpegIsReducedAsItsHalfScaleDecodeWouldBeAndACutOneFails) {
    const Bytes file = vantro_test::jpeg_file(vantro_test::photo_like_image(2100, 1500, 6));
    auto image = iu::load_for_clipboard(file);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ((Dimensions{image->width, image->height}), (Dimensions{1024, 731}));
    iu::DecodeRequest half;
    // The request names the smallest size the decode may have. Half scale gives 1050x750, which
    // still covers 1024x731, while a quarter would be 525 wide and too small, so the decoder must
    // stop at half.
    half.min_width = 1024;
    half.min_height = 731;
    auto decoded = iu::decode_image(file, half);
    ASSERT_TRUE(decoded.has_value());
    ASSERT_EQ((Dimensions{decoded->image.width, decoded->image.height}), (Dimensions{1050, 750}));
    // Equal samples show that feeding rows straight from the decoder loses nothing against
    // averaging a complete raster. The 731 comes from 1500 * 1024 / 2100 = 731.43.
    EXPECT_EQ(image->samples, iu::resize_area_average(decoded->image, 1024, 731).samples);

    Bytes cut = file;
    cut.resize(cut.size() / 2);
    auto failed = iu::load_for_clipboard(cut);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message.rfind("JPEG: ", 0), 0u) << failed.error().message;
}

TEST(Resample, AreaAverageWeighsTheCoveredArea) {
    // One row 0, 30, 60 shrunk to two pixels: each covers one and a half sources.
    iu::Image row = iu::Image::blank(3, 1, PixelLayout::Gray);
    row.samples = {0, 30, 60};
    const iu::Image halves = iu::resize_area_average(row, 2, 1);
    EXPECT_EQ(halves.samples, (std::vector<std::uint8_t>{10, 50}));  // (0+15)/1.5, (15+60)/1.5

    iu::Image block = iu::Image::blank(4, 2, PixelLayout::Gray);
    block.samples = {0, 10, 100, 200, 20, 30, 40, 60};
    // Each output pixel averages a 2x2 block: (0 + 10 + 20 + 30) / 4 = 15 on the left and (100 +
    // 200 + 40 + 60) / 4 = 100 on the right.
    EXPECT_EQ(iu::resize_area_average(block, 2, 1).samples, (std::vector<std::uint8_t>{15, 100}));
}

TEST(Resample, LanczosKeepsFlatColourAndEdges) {
    // A flat picture must stay flat whatever the ratio, which holds only if the filter weights for
    // each output pixel add up to one, also at the borders where part of the filter falls outside
    // the picture. The sizes shrink both sides, or shrink one and enlarge the other.
    for (const auto& [w, h] : {std::pair{1u, 1u}, std::pair{7u, 300u}, std::pair{1000u, 3u}}) {
        const iu::Image flat = vantro_test::solid_image(37, 23, {10, 200, 90});
        const iu::Image out = iu::resize_lanczos3(flat, w, h);
        ASSERT_EQ(out.width, w);
        ASSERT_EQ(out.height, h);
        // The step samples about five rows instead of all of them. It is at least 1 because h / 5
        // is 0 for heights under 5, and a step of 0 would loop forever.
        for (std::uint32_t y = 0; y < h; y += std::max(1u, h / 5)) {
            for (std::uint32_t x = 0; x < w; x += std::max(1u, w / 5)) {
                EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(out, x, y), {10, 200, 90}, 1));
            }
        }
    }
    const iu::Image deep = vantro_test::solid_image(9, 9, {10, 200, 90}, PixelLayout::Rgba, SampleDepth::Sixteen, 77);
    const iu::Image out = iu::resize_lanczos3(deep, 4, 4);
    EXPECT_EQ(out.depth, SampleDepth::Sixteen);
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(out, 2, 2), {10, 200, 90}, 1));
    // Far from the edge between quadrants the colours stay pure.
    const iu::Image halved = iu::resize_lanczos3(vantro_test::quadrant_image(200, 200), 100, 100);
    // After halving, the edge between quadrants lies at 50 and the filter reaches about 3 output
    // pixels to each side. Points at 10 and 90 are 40 away from it, so ringing near the edge
    // cannot touch them.
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(halved, 10, 10), vantro_test::kRed, 1));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(halved, 90, 90), vantro_test::kYellow, 1));
}

// Any image of the layout and depth, its samples scattered by a fixed
// generator so that every sample of a resampled pixel counts.
iu::Image scattered_image(std::uint32_t width, std::uint32_t height, PixelLayout layout, SampleDepth depth) {
    iu::Image image = iu::Image::blank(width, height, layout, depth);
    std::uint32_t state = 12345;
    for (std::uint8_t& sample : image.samples) {
        // Unsigned arithmetic wraps at 32 bits by definition, so every platform makes the same
        // sequence. The pinned hashes further down depend on this seed, these constants and the
        // order of the bytes; changing one of them changes every hash.
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the low bits of such a generator repeat quickly, the
        // lowest one simply alternating. At 16-bit depth this fills the bytes, so both halves of a
        // sample vary.
        sample = static_cast<std::uint8_t>(state >> 16);
    }
    return image;
}

// The 64-bit FNV-1a hash: each byte is mixed in before the multiplication, so the order of the
// bytes counts. It sees the samples alone, so callers must check width, height, layout and depth
// themselves.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

// A resampling from one size to another of an image of the layout and depth.
struct ResampleCase {
    std::uint32_t in_w, in_h;
    PixelLayout layout;
    SampleDepth depth;
    std::uint32_t out_w, out_h;
};

std::string describe(const ResampleCase& c) {
    // The enums are scoped and do not print by themselves, hence the casts to int. The text labels
    // a failure with the case that caused it.
    return (testing::Message() << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h << " layout "
                               << static_cast<int>(c.layout) << " depth " << static_cast<int>(c.depth))
        .GetString();
}

// The exact pixels of Lanczos resampling, pinned for every layout and depth,
// reducing and enlarging, over sources taller than one strip of the first
// pass and narrower than a vector register: a faster resampler must give
// the same derived copies.
TEST(Resample, LanczosPixelsArePinned) {
    // The hash is added to the shared case type by inheritance, so describe() takes these entries
    // as they are. In the initialisers the base's fields come first and the hash last.
    const struct : ResampleCase {
        std::uint64_t hash;
    } cases[] = {
        {1200, 900, PixelLayout::Rgb, SampleDepth::Eight, 1024, 768, 5163781553746006058ull},
        {400, 300, PixelLayout::Rgb, SampleDepth::Eight, 256, 192, 12226657446527544193ull},
        {301, 199, PixelLayout::Rgb, SampleDepth::Eight, 97, 131, 15725667127453429974ull},
        {37, 23, PixelLayout::Gray, SampleDepth::Eight, 7, 300, 2669933435888454172ull},
        {50, 130, PixelLayout::GrayAlpha, SampleDepth::Eight, 49, 17, 91068763987858557ull},
        {64, 48, PixelLayout::Rgba, SampleDepth::Eight, 150, 5, 11019164503604094374ull},
        {1, 70, PixelLayout::Rgb, SampleDepth::Eight, 3, 1, 6744733218624746993ull},
        {90, 77, PixelLayout::Rgb, SampleDepth::Sixteen, 31, 29, 5852218881755067380ull},
        {33, 140, PixelLayout::Rgba, SampleDepth::Sixteen, 40, 41, 2538953244098954605ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        const iu::Image out =
            iu::resize_lanczos3(scattered_image(c.in_w, c.in_h, c.layout, c.depth), c.out_w, c.out_h);
        ASSERT_EQ(out.width, c.out_w);
        ASSERT_EQ(out.height, c.out_h);
        EXPECT_EQ(out.layout, c.layout);
        EXPECT_EQ(out.depth, c.depth);
        // Equality is exact, with no tolerance: a single sample off by one level changes the hash.
        // The hash cannot say where the pixels differ, only that they do.
        EXPECT_EQ(fnv1a(out.samples), c.hash);
    }
}

// Every kernel the processor runs gives the plain arithmetic's pixels:
// reducing and enlarging, every layout and depth, odd widths whose rows
// end inside a vector block, strips shorter than a block, and a filter too
// wide for the 8-bit vector kernel.
TEST(Resample, EveryKernelGivesThePlainPixels) {
    const ResampleCase cases[] = {
        {1600, 1200, PixelLayout::Rgb, SampleDepth::Eight, 1024, 768},
        {301, 199, PixelLayout::Rgb, SampleDepth::Eight, 97, 131},
        {33, 71, PixelLayout::Rgb, SampleDepth::Eight, 65, 9},
        {37, 23, PixelLayout::Gray, SampleDepth::Eight, 7, 300},
        {211, 45, PixelLayout::Gray, SampleDepth::Eight, 31, 11},
        {50, 130, PixelLayout::GrayAlpha, SampleDepth::Eight, 49, 17},
        {64, 48, PixelLayout::Rgba, SampleDepth::Eight, 150, 5},
        {129, 67, PixelLayout::Rgba, SampleDepth::Eight, 43, 33},
        {900, 20, PixelLayout::Rgb, SampleDepth::Eight, 3, 19},
        {1, 70, PixelLayout::Rgb, SampleDepth::Eight, 3, 1},
        {90, 77, PixelLayout::Rgb, SampleDepth::Sixteen, 31, 29},
        {33, 140, PixelLayout::Rgba, SampleDepth::Sixteen, 40, 41},
    };
    const auto kernels = iu::available_resample_kernels();
    // The plain kernel has to come first, because the loop below stores its pixels as the
    // reference for the ones after it. In another order the first comparison would be made against
    // empty vectors.
    ASSERT_EQ(kernels.front(), iu::ResampleKernel::Plain);
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c));
        const iu::Image source = scattered_image(c.in_w, c.in_h, c.layout, c.depth);
        // Area averaging is tried only where neither side grows. 37x23 to 7x300 is left out
        // because its height grows; there both the reference and the result are empty and compare
        // equal.
        const bool shrinks = c.out_w <= c.in_w && c.out_h <= c.in_h;
        std::vector<std::uint8_t> plain_lanczos;
        std::vector<std::uint8_t> plain_area;
        for (const iu::ResampleKernel kernel : kernels) {
            SCOPED_TRACE(testing::Message() << "kernel " << static_cast<int>(kernel));
            // The kernel is chosen for as long as this object lives, so it needs a name and must
            // stand before both resizes. An unnamed temporary would end at the semicolon and the
            // choice with it.
            const iu::ScopedResampleKernel use(kernel);
            const iu::Image lanczos = iu::resize_lanczos3(source, c.out_w, c.out_h);
            const iu::Image area = shrinks ? iu::resize_area_average(source, c.out_w, c.out_h) : iu::Image{};
            if (kernel == iu::ResampleKernel::Plain) {
                plain_lanczos = lanczos.samples;
                plain_area = area.samples;
                continue;
            }
            EXPECT_EQ(lanczos.samples, plain_lanczos);
            EXPECT_EQ(area.samples, plain_area);
        }
    }
}

// --- tile join --------------------------------------------------------------

iu::GridTile tile(std::uint32_t column, std::uint32_t row, std::uint32_t w, std::uint32_t h,
                  std::array<std::uint8_t, 3> colour) {
    return {column, row, vantro_test::jpeg_file(vantro_test::solid_image(w, h, colour))};
}

TEST(AssembleTileGrid, Errors) {
    EXPECT_EQ(iu::assemble_tile_grid({}).error(), "assemble_tile_grid: empty input");
    // Columns 0 and 2 are used but not 1. The next case has a single tile in row 1, which shows
    // that positions must also start at zero.
    EXPECT_EQ(iu::assemble_tile_grid({tile(0, 0, 8, 8, vantro_test::kRed), tile(2, 0, 8, 8, vantro_test::kRed)})
                  .error(),
              "assemble_tile_grid: gap in tile positions");
    EXPECT_EQ(iu::assemble_tile_grid({tile(0, 1, 8, 8, vantro_test::kRed)}).error(),
              "assemble_tile_grid: gap in tile positions");
    // Every tile's header is read before the positions are checked.
    auto broken = iu::assemble_tile_grid({tile(0, 0, 8, 8, vantro_test::kRed), {5, 0, Bytes{0xFF, 0xD8, 0xFF}}});
    ASSERT_FALSE(broken.has_value());
    // Column 5 would be a gap as well, so the prefix tells which check came first. The three bytes
    // are just the start of a JPEG and carry no size.
    EXPECT_EQ(broken.error().rfind("tile decode: ", 0), 0u) << broken.error();
}

TEST(AssembleTileGrid, MissingCellStaysBlack) {
    auto joined = iu::assemble_tile_grid({tile(0, 0, 16, 16, vantro_test::kRed), tile(1, 0, 16, 16, vantro_test::kGreen),
                                          tile(0, 1, 16, 16, vantro_test::kBlue)});
    ASSERT_TRUE(joined.has_value()) << joined.error();
    const iu::Image image = decode(*joined);
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 32u);
    // The points lie 4 or 5 pixels from the outer corners, well away from the joins at 16, where
    // JPEG blends neighbouring colours. The empty cell is no gap, because column 1 and row 1 each
    // have a tile elsewhere.
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, 4), vantro_test::kRed));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 27, 4), vantro_test::kGreen));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, 27), vantro_test::kBlue));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 27, 27), {0, 0, 0}));
}

TEST(AssembleTileGrid, FirstTileSetsTheSizeAndLaterTilesWin) {
    // Column 0 is 16 wide and row 1 is 8 high, set by the first tiles met;
    // the white tile at (0, 1) is wider and spills over cell (1, 1), and the
    // yellow one in list order after the red one overwrites it.
    auto joined = iu::assemble_tile_grid({
        tile(1, 0, 16, 16, vantro_test::kGreen), tile(0, 0, 16, 16, vantro_test::kRed),
        tile(0, 1, 16, 8, vantro_test::kBlue),   tile(0, 1, 32, 8, {255, 255, 255}),
        tile(0, 0, 16, 16, vantro_test::kYellow),
    });
    ASSERT_TRUE(joined.has_value()) << joined.error();
    const iu::Image image = decode(*joined);
    // The width is 16 + 16 = 32. The white tile is 32 wide but comes after the blue one had
    // already fixed column 0 at 16, so it does not widen the canvas; the height is 16 + 8 = 24.
    ASSERT_EQ(image.width, 32u);
    ASSERT_EQ(image.height, 24u);
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, 4), vantro_test::kYellow));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 27, 4), vantro_test::kGreen));
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, 20), {255, 255, 255}));
    // This cell has no tile of its own and would be black; it is white because the wide tile of
    // column 0 runs on into it.
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 27, 20), {255, 255, 255}));
}

// The join as it was made before it went band by band: the whole canvas,
// every tile drawn onto it in list order, then encode_jpeg. The band-fed
// join must give the same bytes, and the same first error.
std::expected<Bytes, std::string> join_on_a_canvas(const std::vector<iu::GridTile>& tiles) {
    // Sorted maps let the offsets be summed from left to right and top to bottom whatever the list
    // order. Gaps are not checked here: tiles in columns 0 and 2 would be set side by side, so
    // this reference suits gapless lists.
    std::map<std::uint32_t, std::uint32_t> widths;
    std::map<std::uint32_t, std::uint32_t> heights;
    std::vector<iu::Image> rasters;
    for (const iu::GridTile& t : tiles) {
        auto decoded = iu::decode_image(t.image);
        // The whole list is decoded in order before anything is drawn, so the error returned
        // belongs to the first broken tile of the list. This is the order the join is held to.
        if (!decoded) return std::unexpected("tile decode: " + decoded.error().message);
        // An existing key is left as it is, so the first tile met sets the size. Both sizes have
        // to be read before the image is moved away below.
        widths.try_emplace(t.column, decoded->image.width);
        heights.try_emplace(t.row, decoded->image.height);
        rasters.push_back(iu::to_rgb8(std::move(decoded->image)));
    }
    std::map<std::uint32_t, std::uint32_t> left;
    std::uint32_t width = 0;
    // The exchange hands back the width so far as this column's left edge and then adds the
    // column. Widths 40, 40 and 13 give edges 0, 40 and 80 and a total of 93.
    for (const auto& [c, w] : widths) left[c] = std::exchange(width, width + w);
    std::map<std::uint32_t, std::uint32_t> top;
    std::uint32_t height = 0;
    for (const auto& [r, h] : heights) top[r] = std::exchange(height, height + h);
    iu::Image canvas = iu::Image::blank(width, height, PixelLayout::Rgb);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const iu::Image& rgb = rasters[i];
        const std::uint32_t x0 = left[tiles[i].column];
        const std::uint32_t y0 = top[tiles[i].row];
        // A tile may be larger than its cell, so it is cut at the canvas edge. A 50x40 tile at x
        // 16, y 16 on a 32x32 canvas is drawn as 16x16; without the limits the copy would run past
        // the row and past the last row.
        const std::uint32_t w = std::min(rgb.width, width - x0);
        const std::uint32_t h = std::min(rgb.height, height - y0);
        for (std::uint32_t y = 0; y < h; ++y) std::memcpy(canvas.row(y0 + y) + x0 * 3, rgb.row(y), w * 3);
    }
    auto jpeg = iu::encode_jpeg(canvas, 90);
    if (!jpeg) return std::unexpected("encode: " + jpeg.error().message);
    return *jpeg;
}

iu::GridTile photo_tile(std::uint32_t column, std::uint32_t row, std::uint32_t w, std::uint32_t h, int grain = 6) {
    // The grain is raised where a tile covers another, so that the two have different pixels and a
    // wrong drawing order changes the bytes.
    return {column, row, vantro_test::jpeg_file(vantro_test::photo_like_image(w, h, grain), {}, 80)};
}

TEST(AssembleTileGrid, GivesTheBytesOfTheWholeCanvasEncoded) {
    using vantro_test::solid_image;
    const Bytes grey_tile = vantro_test::jpeg_file(solid_image(24, 16, {90, 90, 90}, PixelLayout::Gray), {}, 80);
    const Bytes rgba_png = vantro_test::png_file(solid_image(24, 16, {10, 200, 30}, PixelLayout::Rgba,
                                                             SampleDepth::Eight, 128));
    const Bytes deep_png = vantro_test::png_file(solid_image(24, 16, {200, 10, 30}, PixelLayout::Rgb,
                                                             SampleDepth::Sixteen));
    const Bytes webp = vantro_test::webp_file(vantro_test::photo_like_image(24, 16));
    struct Case {
        const char* name;
        std::vector<iu::GridTile> tiles;
    };
    // In the spilling case row 0 is 8 high, so the 20-high tile at (1, 0) covers rows 0 to 19. It
    // is listed after tile (1, 1) and hides it completely, but before (1, 2), which therefore
    // overwrites its last 4 rows. A join working band by band has to keep list order across bands,
    // not just within one.
    const std::vector<Case> cases = {
        {"a regular grid, narrower last column and lower last row",
         {photo_tile(0, 0, 40, 32), photo_tile(1, 0, 40, 32), photo_tile(2, 0, 13, 32), photo_tile(0, 1, 40, 9),
          photo_tile(1, 1, 40, 9), photo_tile(2, 1, 13, 9)}},
        {"listed out of order, a missing cell left black",
         {photo_tile(1, 1, 32, 24), photo_tile(0, 0, 32, 24), photo_tile(1, 0, 32, 24)}},
        {"a later tile overwrites an earlier one in the same cell",
         {photo_tile(0, 0, 32, 24), photo_tile(1, 0, 32, 24), photo_tile(0, 0, 32, 24, 30)}},
        {"a tall tile spills into the bands below, over earlier tiles and under later ones",
         {photo_tile(0, 0, 32, 8), photo_tile(0, 1, 32, 8), photo_tile(1, 1, 32, 8), photo_tile(1, 0, 32, 20),
          photo_tile(0, 2, 32, 8), photo_tile(1, 2, 32, 8, 30), photo_tile(0, 3, 32, 8)}},
        {"a wide and tall tile cut off at the canvas's right and bottom",
         {photo_tile(0, 0, 16, 16), photo_tile(1, 0, 16, 16), photo_tile(0, 1, 16, 16), photo_tile(1, 1, 50, 40)}},
        {"a tile crossing every band of one-pixel rows",
         {photo_tile(0, 0, 17, 1), photo_tile(0, 1, 17, 1), photo_tile(0, 2, 17, 1), photo_tile(0, 3, 17, 1),
          photo_tile(0, 4, 17, 1), photo_tile(1, 0, 9, 40), photo_tile(1, 3, 9, 1)}},
        {"grey, RGBA, 16-bit and WebP tiles drawn as RGB",
         {{0, 0, grey_tile}, {1, 0, rgba_png}, {0, 1, deep_png}, {1, 1, webp}}},
        {"one-pixel tiles", {photo_tile(0, 0, 1, 1), photo_tile(1, 0, 1, 1), photo_tile(0, 1, 1, 1)}},
        {"one tile of more than one band of the encoder", {photo_tile(0, 0, 70, 150)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = join_on_a_canvas(c.tiles);
        ASSERT_TRUE(expected.has_value()) << expected.error();
        const auto joined = iu::assemble_tile_grid(c.tiles);
        ASSERT_TRUE(joined.has_value()) << joined.error();
        // The comparison is wrapped in a plain truth check so that a failure prints the two sizes
        // instead of both files byte by byte.
        EXPECT_TRUE(*joined == *expected) << "sizes " << joined->size() << " and " << expected->size();
    }
}

TEST(AssembleTileGrid, ReportsTheFirstBrokenTileInListOrder) {
    // A tile of a lower row listed first fails after the encoder has begun
    // with the upper rows: its error is still the one reported, as when every
    // tile was decoded before the encoding.
    Bytes truncated_png = vantro_test::png_file(vantro_test::photo_like_image(16, 16));
    // The IEND chunk that closes a PNG is 12 bytes, so cutting 40 reaches beyond it into what
    // comes before. The header stays readable and the fault appears only when the pixels are
    // decoded.
    truncated_png.resize(truncated_png.size() - 40);
    Bytes truncated_jpeg = vantro_test::jpeg_file(vantro_test::photo_like_image(16, 16), {}, 80);
    truncated_jpeg.resize(truncated_jpeg.size() - 40);  // the header stays whole
    // In the first list the broken PNG comes before the broken JPEG but lies in a lower row, so a
    // join going by rows meets the JPEG first and must still report the PNG. The second list swaps
    // them, so both orders agree. In the third, two good rows come before the single fault.
    const std::vector<std::vector<iu::GridTile>> lists = {
        {photo_tile(0, 0, 16, 16), {0, 1, truncated_png}, {1, 0, truncated_jpeg}},
        {photo_tile(0, 0, 16, 16), {1, 0, truncated_jpeg}, {0, 1, truncated_png}},
        {photo_tile(0, 0, 16, 16), photo_tile(0, 1, 16, 16), {0, 2, truncated_png}},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "list " << i);
        const auto& tiles = lists[i];
        const auto expected = join_on_a_canvas(tiles);
        ASSERT_FALSE(expected.has_value());
        const auto joined = iu::assemble_tile_grid(tiles);
        ASSERT_FALSE(joined.has_value());
        // The whole text is compared, including the decoder's message, so an error from the wrong
        // tile cannot pass on the shared prefix.
        EXPECT_EQ(joined.error(), expected.error());
    }
}

TEST(AssembleTileGrid, PlansBandsAndWhatTallTilesKeepFromTheHeaders) {
    // Rows of 4 pixels, set by the first column; the second column's tile of
    // row 0 is 10 high and keeps 6 rows of 8 pixels for the two bands below.
    const std::vector<iu::GridTile> tiles = {photo_tile(0, 0, 16, 4), photo_tile(0, 1, 16, 4),
                                             photo_tile(0, 2, 16, 4), photo_tile(1, 0, 8, 10)};
    const auto plan = iu::plan_tile_grid(tiles);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    // Width is 16 + 8 and height 3 * 4. The 10-high tile is last in the list, after row 0 was
    // fixed at 4, so it does not raise the row.
    EXPECT_EQ(plan->width, 24u);
    EXPECT_EQ(plan->height, 12u);
    EXPECT_EQ(plan->column_left, (std::vector<std::uint32_t>{0, 16}));
    EXPECT_EQ(plan->row_top, (std::vector<std::uint32_t>{0, 4, 8}));
    EXPECT_EQ(plan->band_bytes, 24u * 4 * 3);
    // Only the part below its own band is kept: 10 - 4 = 6 rows at the tile's own width of 8,
    // three bytes a pixel, so 144 bytes and not six rows of the full 24-pixel canvas.
    EXPECT_EQ(plan->held_bytes, 8u * 6 * 3);
    // This is the need of the largest single tile, not the sum: 8 * 10 = 80 pixels against 16 * 4
    // = 64 for each of the others.
    EXPECT_EQ(plan->tile_bytes, 8u * 10 * iu::kTileDecodeBytesPerPixel);
    EXPECT_EQ(iu::plan_tile_grid({}).error(), "assemble_tile_grid: empty input");
}

}  // namespace
