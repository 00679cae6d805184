// Decoding of every format, the orientation step, and damaged input.
#include "core/image_utils/exif.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <fstream>
#include <iterator>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace iu = vantro_core::image_utils;
using iu::PixelLayout;
using iu::SampleDepth;
using vantro_test::Bytes;
using Colour = std::array<std::uint8_t, 3>;

// The sides differ so that a missing or wrong exchange of width and height shows: an upright image
// is 64 x 48, one turned by a quarter is 48 x 64.
constexpr std::uint32_t kW = 64;
constexpr std::uint32_t kH = 48;

// The colours at the four corners (top-left, top-right, bottom-left,
// bottom-right) of the quadrant image after each EXIF orientation.
std::array<Colour, 4> corners_after(std::uint32_t orientation) {
    using vantro_test::kBlue, vantro_test::kGreen, vantro_test::kRed, vantro_test::kYellow;
    // Orientation 6, a quarter turn clockwise, shows the reading: the blue bottom-left corner
    // moves to the top left, red to the top right, yellow to the bottom left and green to the
    // bottom right, hence {blue, red, yellow, green}.
    switch (orientation) {
        case 2: return {kGreen, kRed, kYellow, kBlue};
        case 3: return {kYellow, kBlue, kGreen, kRed};
        case 4: return {kBlue, kYellow, kRed, kGreen};
        case 5: return {kRed, kBlue, kGreen, kYellow};
        case 6: return {kBlue, kRed, kYellow, kGreen};
        case 7: return {kYellow, kGreen, kBlue, kRed};
        case 8: return {kGreen, kYellow, kRed, kBlue};
        // Besides 1, this catches the values outside 1 to 8, such as the 0 and 9 that the
        // container test passes: they must leave the picture upright.
        default: return {kRed, kGreen, kBlue, kYellow};
    }
}

// The size is asserted first because the sample points below are computed from it. A failed ASSERT
// leaves only this helper, so the calling test goes on with its next case.
void expect_oriented(const iu::Image& image, std::uint32_t orientation, const std::string& what) {
    // The upper bound matters: callers also pass 9, which is not an orientation and must not count
    // as a quarter turn.
    const bool swapped = orientation >= 5 && orientation <= 8;
    ASSERT_EQ(image.width, swapped ? kH : kW) << what;
    ASSERT_EQ(image.height, swapped ? kW : kH) << what;
    const auto expected = corners_after(orientation);
    // The far sample points lie as deep inside the image as the near ones: for a width of 64 the
    // columns are 4 and 59, each four pixels from its edge. That keeps them well within a
    // quadrant, where lossy coding blurs little.
    const std::uint32_t r = image.width - 5;
    const std::uint32_t b = image.height - 5;
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, 4), expected[0])) << what << " top-left";
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, r, 4), expected[1])) << what << " top-right";
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, 4, b), expected[2])) << what << " bottom-left";
    EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(image, r, b), expected[3])) << what << " bottom-right";
}

// Builds an EXIF block with a single entry in IFD0, the orientation tag 0x0112 stored as a 16-bit
// value. Values outside 1 to 8 are written as given, so tests can see how readers take them.
Bytes orientation_exif(std::uint32_t orientation, bool big_endian = false) {
    vantro_test::ExifFields fields;
    fields.big_endian = big_endian;
    fields.ifd0 = {vantro_test::exif_short(0x0112, static_cast<std::uint16_t>(orientation))};
    return vantro_test::build_exif(fields);
}

TEST(DecodeOriented, EveryOrientationInEveryExifContainer) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    // Each lambda wraps the same pixels in another container, differing only in the EXIF block it
    // is handed. They hold the source by reference, so it has to outlive the list.
    const std::vector<std::pair<std::string, std::function<Bytes(const Bytes&)>>> containers{
        {"jpeg", [&](const Bytes& exif) { return vantro_test::jpeg_file(source, exif); }},
        {"png", [&](const Bytes& exif) { return vantro_test::png_file(source, exif); }},
        {"webp", [&](const Bytes& exif) { return vantro_test::webp_file(source, exif); }},
    };
    for (const auto& [name, make] : containers) {
        // The range runs one past the valid values at both ends: 0 and 9 must decode as if no
        // orientation were given.
        for (std::uint32_t orientation = 0; orientation <= 9; ++orientation) {
            const Bytes file = make(orientation_exif(orientation));
            auto image = iu::decode_oriented(file);
            const std::string what = name + " orientation " + std::to_string(orientation);
            // What is streamed after an assertion is evaluated only when it fails, so error() is
            // not called on a result that holds an image.
            ASSERT_TRUE(image.has_value()) << what << ": " << image.error().message;
            expect_oriented(*image, orientation, what);
        }
    }
}

TEST(DecodeOriented, TiffOrientationTagIsAppliedOnce) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    // A second application would show for the quarter turns and the mirrors alike: 6 applied twice
    // is a half turn of 64 x 48 instead of 48 x 64, and 2 applied twice is the upright picture.
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        auto image = iu::decode_oriented(vantro_test::tiff_file(source, orientation));
        ASSERT_TRUE(image.has_value()) << image.error().message;
        expect_oriented(*image, orientation, "tiff orientation " + std::to_string(orientation));
    }
}

TEST(DecodeOriented, OnlyNumericOrientationInIfd0Counts) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    // Each case gives the fields of one EXIF block and the orientation the decoded picture must
    // show. An expected 1 means that the entry has to be ignored.
    struct Case {
        std::string name;
        vantro_test::ExifFields fields;
        std::uint32_t expected;
    };
    std::vector<Case> cases;
    // The fields are filled in through cases.back(), so every assignment belongs to the push_back
    // just before it. Keep the two together when adding or moving a case.
    cases.push_back({"ascii '6'", {}, 1});
    cases.back().fields.ifd0 = {vantro_test::exif_ascii(0x0112, "6")};
    cases.push_back({"undefined type", {}, 1});
    // The explicit length keeps the zero byte, which would otherwise end the string. Read as a
    // little-endian short the two bytes are 6, so a reader that ignored the entry's type would
    // turn the picture.
    cases.back().fields.ifd0 = {vantro_test::exif_undefined(0x0112, std::string("\x06\x00", 2))};
    cases.push_back({"only in the EXIF sub-IFD", {}, 1});
    // An unrelated tag gives IFD0 an entry of its own, so the orientation is missing from a
    // directory that is otherwise filled. A reader that merged the directories would find the 6
    // and turn the picture.
    cases.back().fields.ifd0 = {vantro_test::exif_ascii(0x010F, "maker")};
    cases.back().fields.ifd0_exif = {vantro_test::exif_short(0x0112, 6)};
    cases.push_back({"only in IFD1", {}, 1});
    cases.back().fields.ifd0 = {vantro_test::exif_ascii(0x010F, "maker")};
    cases.back().fields.ifd1 = {vantro_test::exif_short(0x0112, 6)};
    cases.push_back({"byte", {}, 6});
    cases.back().fields.ifd0 = {vantro_test::exif_byte(0x0112, 6)};
    cases.push_back({"long", {}, 8});
    cases.back().fields.ifd0 = {vantro_test::exif_long(0x0112, 8)};
    cases.push_back({"big-endian short", {}, 3});
    cases.back().fields.big_endian = true;
    // Read in the wrong byte order, 3 becomes 0x0300, or 768, which is no orientation: the picture
    // would stay upright instead of making the half turn expected here.
    cases.back().fields.ifd0 = {vantro_test::exif_short(0x0112, 3)};
    cases.push_back({"zero elements", {}, 1});
    // Tag, type 3 (a short), a count of zero and no data: the type is acceptable but there is no
    // element to read, so the result is upright.
    cases.back().fields.ifd0 = {vantro_test::ExifEntry{0x0112, 3, 0, {}}};
    for (const auto& c : cases) {
        // One JPEG per case with the same pixels, so any difference in the result comes from the
        // EXIF block alone.
        auto image = iu::decode_oriented(vantro_test::jpeg_file(source, vantro_test::build_exif(c.fields)));
        ASSERT_TRUE(image.has_value()) << c.name;
        expect_oriented(*image, c.expected, c.name);
    }
}

// The container says rotate 90° clockwise and so does the EXIF block: the
// photo must turn once, not twice.
void expect_heif_rotated_once(vantro_test::HeifKind kind, iu::PhotoFormat format) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    const auto file = vantro_test::heif_file(source, kind, 6, orientation_exif(6), 6);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(iu::sniff_format(*file), format);
    // Without this the test could pass on a file that lost its EXIF block, and would then say
    // nothing about EXIF being left out of the turn.
    ASSERT_EQ(iu::exif::orientation(*file), 6u) << "the fixture must carry EXIF orientation 6";
    auto image = iu::decode_oriented(*file);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    expect_oriented(*image, 6, "rotated by its container");
    // The reported size already includes the container's turn: 48 x 64. Two turns would bring back
    // 64 x 48.
    EXPECT_EQ(iu::read_dimensions(*file), (iu::Dimensions{kH, kW}));

    // The same picture without any orientation has to stay upright, which rules out a decoder that
    // turns every file of this kind.
    const auto plain = vantro_test::heif_file(source, kind);
    auto upright = iu::decode_oriented(*plain);
    ASSERT_TRUE(upright.has_value()) << upright.error().message;
    expect_oriented(*upright, 1, "without orientation");
}

// Every rotation and mirror libheif's encoder writes as the container's
// irot and imir properties is applied by our own orientation code as the
// operation it stands for, and read_dimensions agrees with the result.
TEST(DecodeOriented, EveryHeifContainerOrientationIsApplied) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    for (const auto kind : {vantro_test::HeifKind::Heic, vantro_test::HeifKind::Avif}) {
        // A build of libheif may encode only one of the two kinds. Skipping inside the loop keeps
        // the other kind tested.
        if (!vantro_test::have_heif_encoder(kind)) continue;
        for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
            const std::string what = fmt::format("{} orientation {}", kind == vantro_test::HeifKind::Heic ? "heic" : "avif",
                                                 orientation);
            const auto file = vantro_test::heif_file(source, kind, static_cast<int>(orientation));
            ASSERT_TRUE(file.has_value()) << what;
            auto image = iu::decode_oriented(*file);
            ASSERT_TRUE(image.has_value()) << what << ": " << image.error().message;
            expect_oriented(*image, orientation, what);
            // The size comes from the headers and is compared with the decoded image, so a reader
            // that forgot to swap the sides for 5 to 8 would disagree here.
            EXPECT_EQ(iu::read_dimensions(*file), (iu::Dimensions{image->width, image->height})) << what;
        }
    }
}

// A coded image with an asymmetric pattern whose every pixel differs from
// its neighbours: any misplaced row or column shows.
iu::Image patterned_image(std::uint32_t width, std::uint32_t height) {
    // The quadrant colours stay as the coarse layer, which shows large misplacements; the pattern
    // added on top shows shifts by a single pixel.
    iu::Image image = vantro_test::quadrant_image(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = image.row(y) + 3 * x;
            // Scaling to three quarters leaves at most 191, and the pattern adds at most 63, so
            // the sum is at most 254 and does not wrap. Without the scaling a full 255 would
            // overflow the byte.
            p[0] = static_cast<std::uint8_t>(p[0] * 3 / 4 + (x * 5 + y) % 64);
            // Red and green weigh x and y differently so that exchanging the axes changes the
            // values: red adds 11 at (2, 1) but 7 at (1, 2). The blue term x * y is symmetric and
            // could not show that.
            p[1] = static_cast<std::uint8_t>(p[1] * 3 / 4 + (y * 7 + x * 3) % 64);
            p[2] = static_cast<std::uint8_t>(p[2] * 3 / 4 + (x * y) % 64);
        }
    }
    return image;
}

// A list of encoded property boxes with the name used in failure messages. The order is part of
// the case, since turning then cropping gives another picture than cropping then turning.
struct HeifTransformation {
    std::string name;
    std::vector<Bytes> properties;  // in association order
};

// Every combination of crop, rotation and mirror a file may list, in either
// order, crops of odd and fractional sizes among them.
std::vector<HeifTransformation> heif_transformations() {
    using vantro_test::heif_clap, vantro_test::heif_imir, vantro_test::heif_irot;
    // The empty list is the baseline: if it fails, the fault lies in the rebuilt file or the plain
    // decode and not in a transformation.
    std::vector<HeifTransformation> all{{"none", {}}};
    // Zero turns is included on purpose: the property is present in the file but must change
    // nothing.
    for (int turns = 0; turns < 4; ++turns) all.push_back({fmt::format("irot {}", turns), {heif_irot(turns)}});
    for (int axis = 0; axis < 2; ++axis) all.push_back({fmt::format("imir {}", axis), {heif_imir(axis)}});
    // Both orders are needed because a mirror reverses the sense of a turn: one quarter turn
    // followed by a mirror equals the same mirror followed by three quarter turns. Code that
    // applied them in a fixed order would fail one of the two.
    for (int turns = 1; turns < 4; ++turns) {
        for (int axis = 0; axis < 2; ++axis) {
            all.push_back({fmt::format("irot {} imir {}", turns, axis), {heif_irot(turns), heif_imir(axis)}});
            all.push_back({fmt::format("imir {} irot {}", axis, turns), {heif_imir(axis), heif_irot(turns)}});
        }
    }
    // Each crop is four fractions: width, height, and the offset of its centre from the image's
    // centre. On 128 x 64 the centre is (63.5, 31.5), so the first crop is centred on (65.5, 27.5)
    // and covers columns 46 to 85 and rows 13 to 42. Odd sizes need half offsets to land on whole
    // pixels; the third crop lands between pixels and exercises the rounding.
    const std::pair<std::string, vantro_test::HeifClap> crops[] = {
        {"clap 40x30 even", {40, 1, 30, 1, 2, 1, -4, 1}},
        {"clap 37x29 odd", {37, 1, 29, 1, 3, 2, -5, 2}},
        {"clap 75/2x59/2 fractional", {75, 2, 59, 2, -7, 3, 1, 3}},
    };
    for (const auto& [name, clap] : crops) {
        all.push_back({name, {heif_clap(clap)}});
        // A crop listed after a quarter turn is taken from the turned image, 64 x 128 for a 128 x
        // 64 source, so the same numbers select other pixels than when the crop comes first.
        for (int turns = 1; turns < 4; ++turns) {
            all.push_back({fmt::format("{} irot {}", name, turns), {heif_clap(clap), heif_irot(turns)}});
            all.push_back({fmt::format("irot {} {}", turns, name), {heif_irot(turns), heif_clap(clap)}});
        }
        for (int axis = 0; axis < 2; ++axis) {
            all.push_back({fmt::format("{} imir {}", name, axis), {heif_clap(clap), heif_imir(axis)}});
            all.push_back({fmt::format("imir {} {}", axis, name), {heif_imir(axis), heif_clap(clap)}});
        }
        // With three properties the crop comes once at the start and once in the middle, so that
        // it is also tested between a mirror and a turn.
        all.push_back({fmt::format("{} irot 1 imir 0", name), {heif_clap(clap), heif_irot(1), heif_imir(0)}});
        all.push_back({fmt::format("imir 1 {} irot 3", name), {heif_imir(1), heif_clap(clap), heif_irot(3)}});
    }
    // The list has 58 entries: 19 without a crop and 13 for each of the three crops. Each is built
    // and decoded for every available format, so additions cost test time.
    return all;
}

// The coded image of a libheif file given the transformations as
// properties of its primary item, its spatial extents the coded size.
Bytes heif_with_transformation(const vantro_test::HeifCodedImage& coded, vantro_test::HeifKind kind,
                               const std::vector<Bytes>& transformation) {
    // An AVIF needs its own major brand and compatible brands to be recognised; the HEIC call
    // below uses the helper's defaults.
    if (kind == vantro_test::HeifKind::Avif) {
        return vantro_test::heif_with_properties(coded, transformation, "avif", {"mif1", "avif"});
    }
    return vantro_test::heif_with_properties(coded, transformation);
}

// What every reader of the photo sees of a HEIF file: exactly the pixels and
// size of libheif's own decode with its transformations.
void expect_as_libheif_decodes(const Bytes& file, const std::string& what) {
    // The trace adds the case's name to every failure below, so the single assertions need not
    // repeat it.
    SCOPED_TRACE(what);
    const auto reference = vantro_test::libheif_transformed_decode(file);
    ASSERT_TRUE(reference.has_value());
    const iu::Image& expected = reference->image;
    // The oracle is checked against itself first: the size libheif announces for the image must be
    // that of the pixels it delivers, or the comparisons below would rest on an inconsistent
    // reference.
    EXPECT_EQ(reference->handle_width, expected.width);
    EXPECT_EQ(reference->handle_height, expected.height);
    const auto decoded = iu::decode_image(file);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    // Size and layout have to match before the sample bytes are compared, since equal bytes mean
    // the same picture only when both describe it in the same way.
    ASSERT_EQ(decoded->image.width, expected.width);
    ASSERT_EQ(decoded->image.height, expected.height);
    ASSERT_EQ(decoded->image.layout, PixelLayout::Rgb);
    // Comparing inside EXPECT_TRUE reports a plain difference and keeps raw sample values out of
    // the message.
    EXPECT_TRUE(decoded->image.samples == expected.samples) << "pixels differ";
    const iu::Dimensions size{expected.width, expected.height};
    EXPECT_EQ(iu::read_dimensions(file), size);
    EXPECT_EQ(iu::display_dimensions(file), size);
    // decode_image has already applied the container's transformations, so decode_oriented must
    // return the same bytes. A difference means a step was applied a second time.
    const auto oriented = iu::decode_oriented(file);
    ASSERT_TRUE(oriented.has_value()) << oriented.error().message;
    EXPECT_TRUE(oriented->samples == expected.samples) << "decode_oriented differs";
    // Deriving a copy takes the file through another route. Only the size of the full-resolution
    // copy is compared, not its pixels.
    const vantro_core::Resolution full[] = {vantro_core::Resolution::Full};
    const auto copies = iu::derive_copies(file, full);
    ASSERT_TRUE(copies.has_value()) << copies.error();
    EXPECT_EQ(iu::read_dimensions(copies->front()), size);
}

// The crop, rotation and mirror a phone writes as properties of the primary
// item (its spatial extents the coded size), in every order: decoded exactly
// as libheif decodes them with its own transformations.
TEST(DecodeOriented, HeifTransformationsDecodeExactlyAsLibheifAppliesThem) {
    for (const auto kind : {vantro_test::HeifKind::Heic, vantro_test::HeifKind::Avif}) {
        if (!vantro_test::have_heif_encoder(kind)) continue;
        const std::string format = kind == vantro_test::HeifKind::Heic ? "heic" : "avif";
        // The picture is encoded once per format, and its coded data then goes into every rebuilt
        // file. Coding loss is therefore the same throughout and only the properties vary. At 128
        // x 64 the crops fit even after a quarter turn.
        const auto plain = vantro_test::heif_file(patterned_image(128, 64), kind);
        ASSERT_TRUE(plain.has_value());
        const auto coded = vantro_test::heif_coded_image(*plain);
        ASSERT_TRUE(coded.has_value()) << format;
        for (const auto& t : heif_transformations()) {
            expect_as_libheif_decodes(heif_with_transformation(*coded, kind, t.properties), format + " " + t.name);
        }
    }
}

// libheif's encoder writes a photo's orientation its own way (the turned
// size in the spatial extents, its own order of rotation and mirror): each
// decodes as libheif decodes it.
TEST(DecodeOriented, HeifOrientationsWrittenByLibheifDecodeExactlyAsLibheifAppliesThem) {
    for (const auto kind : {vantro_test::HeifKind::Heic, vantro_test::HeifKind::Avif}) {
        if (!vantro_test::have_heif_encoder(kind)) continue;
        for (int orientation = 1; orientation <= 8; ++orientation) {
            // Here libheif's encoder writes the properties itself from the orientation number,
            // which covers its own choice of boxes and order in addition to the files assembled by
            // hand above.
            const auto file = vantro_test::heif_file(patterned_image(128, 64), kind, orientation);
            ASSERT_TRUE(file.has_value());
            expect_as_libheif_decodes(*file, fmt::format("{} orientation {}",
                                                         kind == vantro_test::HeifKind::Heic ? "heic" : "avif", orientation));
        }
    }
}

// A grid of 2 x 2 tiles whose output crops the last column and row, with
// the transformations on the grid item.
TEST(DecodeOriented, HeifGridTransformationsDecodeExactlyAsLibheifAppliesThem) {
    const auto kind = vantro_test::HeifKind::Heic;
    if (!vantro_test::have_heif_encoder(kind)) GTEST_SKIP() << "libheif has no HEVC encoder";
    constexpr std::uint32_t kTile = 256;
    // Four tiles of 256 make 512 x 512, while the grid's output is 500 x 400: the last 12 columns
    // and 112 rows of the tiles must not appear in the result.
    const iu::Image whole = patterned_image(2 * kTile, 2 * kTile);
    vantro_test::HeifLayout layout;
    // The grid takes item id 1 and the tiles ids 2 to 5. Its data holds only the arrangement and
    // output size; the pixels come from the tiles named by the dimg reference.
    vantro_test::HeifItem grid{1, "grid", vantro_test::heif_grid_data(2, 2, 500, 400), {}};
    vantro_test::HeifItemReference tiles{"dimg", 1, {}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Tiles are cut row by row: i = 1 is the top right tile at (256, 0) and i = 2 the bottom
        // left one at (0, 256). The dimg reference lists them in the same order, which is what
        // places them in the grid.
        const auto tile = vantro_test::heif_file(iu::crop(whole, (i % 2) * kTile, (i / 2) * kTile, kTile, kTile), kind);
        ASSERT_TRUE(tile.has_value());
        const auto coded = vantro_test::heif_coded_image(*tile);
        ASSERT_TRUE(coded.has_value());
        layout.properties.push_back(coded->config);
        layout.properties.push_back(vantro_test::heif_ispe(coded->width, coded->height));
        // Properties are numbered from 1, so after the two pushes the size is the number of the
        // extents and one less that of the decoder configuration: 1 and 2 for the first tile, 7
        // and 8 for the fourth.
        const auto n = static_cast<std::uint16_t>(layout.properties.size());
        layout.items.push_back({i + 2, coded->item_type, coded->data, {static_cast<std::uint16_t>(n - 1), n}});
        tiles.to.push_back(i + 2);
    }
    layout.properties.push_back(vantro_test::heif_ispe(500, 400));
    // The grid's own extents follow the tiles' eight properties and so have number 9. They give
    // the output size before any transformation.
    const auto grid_ispe = static_cast<std::uint16_t>(layout.properties.size());
    layout.references.push_back(tiles);
    using vantro_test::heif_clap, vantro_test::heif_imir, vantro_test::heif_irot;
    // In the crop of 333 x 221 the centre moves to (252, 196.5). Its left edge falls on column 86,
    // but its top edge would be at 86.5, so the rounding has to match libheif's as well.
    const HeifTransformation transformations[] = {
        {"none", {}},
        {"irot 1", {heif_irot(1)}},
        {"irot 3 imir 0", {heif_irot(3), heif_imir(0)}},
        {"imir 1 irot 1", {heif_imir(1), heif_irot(1)}},
        {"clap 333x221 irot 1", {heif_clap({333, 1, 221, 1, 5, 2, -3, 1}), heif_irot(1)}},
    };
    for (const auto& t : transformations) {
        // Each case starts from a fresh copy of the shared layout; otherwise the properties of
        // earlier cases would pile up and shift the numbers.
        vantro_test::HeifLayout file = layout;
        grid.properties = {grid_ispe};
        for (const Bytes& p : t.properties) {
            file.properties.push_back(p);
            // The size just after the push is the number of the new property, 10 for the first
            // one. Listing the numbers in the order of the case keeps the order in which the
            // transformations apply.
            grid.properties.push_back(static_cast<std::uint16_t>(file.properties.size()));
        }
        // The item is copied into the layout here, so its property list must be complete by now;
        // later changes to grid would not reach the file.
        file.items.insert(file.items.begin(), grid);
        expect_as_libheif_decodes(vantro_test::heif_assemble(file), "grid " + t.name);
    }
}

// libheif cannot turn or mirror an image of more than 8 bits itself, so the
// deep file's oracle is its 8-bit twin: the same size, and for the HEIC
// coded from the same picture the same picture up to coding error (a
// misplaced turn or mirror moves the quadrants). aom cannot code a deep
// AVIF here (it asserts), so the deep AVIF is the coded image of the
// mirrored 10-bit regression file, held to the size of an 8-bit AVIF of its
// size.
TEST(DecodeOriented, DeepHeifTransformationsGiveTheGeometryOfTheirEightBitTwin) {
    // A pair of files with the same coded size, one of 8 bits and one deeper. The flag
    // same_picture tells whether the pixels can be compared too, or just the success of decoding
    // and the size.
    struct Twins {
        std::string name;
        vantro_test::HeifKind kind;
        std::optional<Bytes> eight;
        std::optional<Bytes> deep;
        bool same_picture;
    };
    std::vector<Twins> twins;
    if (vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) {
        const auto image = patterned_image(128, 64);
        twins.push_back({"heic", vantro_test::HeifKind::Heic, vantro_test::heif_file(image, vantro_test::HeifKind::Heic),
                         vantro_test::heif_file_with(image, vantro_test::HeifKind::Heic, {.bits = 10}), true});
    }
    if (vantro_test::have_heif_encoder(vantro_test::HeifKind::Avif)) {
        std::ifstream in(std::string(VANTRO_IMAGE_REGRESSIONS) + "/avif_10bit_mirrored", std::ios::binary);
        Bytes deep{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The 16 x 12 picture exists only to match the size of the regression file. The two show
        // different content, hence false.
        twins.push_back({"avif", vantro_test::HeifKind::Avif,
                         vantro_test::heif_file(patterned_image(16, 12), vantro_test::HeifKind::Avif), deep, false});
    }
    for (const Twins& twin : twins) {
        ASSERT_TRUE(twin.eight.has_value() && twin.deep.has_value()) << twin.name;
        const auto coded_eight = vantro_test::heif_coded_image(*twin.eight);
        const auto coded_deep = vantro_test::heif_coded_image(*twin.deep);
        ASSERT_TRUE(coded_eight.has_value() && coded_deep.has_value()) << twin.name;
        // Crop positions and turned sizes follow from the coded size, so the twins are comparable
        // only if it is the same.
        ASSERT_EQ(coded_eight->width, coded_deep->width);
        ASSERT_EQ(coded_eight->height, coded_deep->height);
        for (const auto& t : heif_transformations()) {
            SCOPED_TRACE(twin.name + " " + t.name);
            const auto expected = iu::decode_image(heif_with_transformation(*coded_eight, twin.kind, t.properties));
            const Bytes file = heif_with_transformation(*coded_deep, twin.kind, t.properties);
            const auto decoded = iu::decode_image(file);
            // Both must succeed or both must fail. A deep file that decoded where its twin is
            // refused would mean that the crop limits depend on the bit depth.
            ASSERT_EQ(decoded.has_value(), expected.has_value());
            if (!expected) continue;  // a crop wider than the small twin, refused by both
            ASSERT_EQ(decoded->image.width, expected->image.width);
            ASSERT_EQ(decoded->image.height, expected->image.height);
            EXPECT_EQ(iu::read_dimensions(file), (iu::Dimensions{decoded->image.width, decoded->image.height}));
            if (!twin.same_picture) continue;
            std::uint64_t difference = 0;
            for (std::size_t i = 0; i < expected->image.samples.size(); ++i) {
                // The samples are promoted to int before the subtraction, so the difference can be
                // negative and abs sees its true size, with no wrap at zero.
                difference += static_cast<std::uint64_t>(std::abs(expected->image.samples[i] - decoded->image.samples[i]));
            }
            // The bound applies to the mean per sample, with the fraction dropped: 7.9 passes and
            // 8.0 fails. Coding error stays small on average, whereas a misplaced quadrant differs
            // strongly over large areas.
            EXPECT_LT(difference / expected->image.samples.size(), 8u);
        }
    }
}

// libheif 1.15 refuses to mirror an image of more than 8 bits itself.
TEST(DecodeOriented, MirroredTenBitAvifDecodes) {
    // The file is read from disk, so this case runs even where libheif has no AV1 encoder.
    std::ifstream in(std::string(VANTRO_IMAGE_REGRESSIONS) + "/avif_10bit_mirrored", std::ios::binary);
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Tells a missing or unreadable regression file apart from a decoding failure.
    ASSERT_FALSE(file.empty());
    const auto image = iu::decode_oriented(file);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(iu::read_dimensions(file), (iu::Dimensions{image->width, image->height}));
}

TEST(DecodeOriented, HeicContainerOrientationIsAppliedAndExifIgnored) {
    // The helper encodes its own files and asserts that this worked, so a missing encoder has to
    // be caught before the call and reported as a skip.
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) GTEST_SKIP() << "libheif has no HEVC encoder";
    expect_heif_rotated_once(vantro_test::HeifKind::Heic, iu::PhotoFormat::Heic);
}

TEST(DecodeOriented, AvifContainerOrientationIsAppliedAndExifIgnored) {
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Avif)) GTEST_SKIP() << "libheif has no AV1 encoder";
    expect_heif_rotated_once(vantro_test::HeifKind::Avif, iu::PhotoFormat::Avif);
}

// The source pixel (column, row) that lands at (x, y) of a w x h image
// shown in the given orientation, written out per orientation.
std::pair<std::uint32_t, std::uint32_t> source_of(std::uint32_t orientation, std::uint32_t x, std::uint32_t y,
                                                  std::uint32_t w, std::uint32_t h) {
    // Here w and h are the size of the source, not of the turned image. For orientation 6 of a 64
    // x 48 source, the shown pixel (0, 0) comes from (0, 47), the bottom left corner, and x runs
    // over the 48 source rows. Spelling out each case keeps this independent of the code under
    // test.
    switch (orientation) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
    }
}

// Every pixel of the turned image, whole and handed out in bands of any
// height, for every pixel size, and for sizes on either side of the edges of
// the tiles a quarter turn works in (the first columns, the last ones, the
// rows left below the last whole tile).
TEST(Orientation, EveryPixelLandsWhereTheOrientationPutsIt) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes = {
        {1, 1}, {5, 16}, {16, 5}, {17, 19}, {33, 23}, {130, 37}, {41, 131}};
    // These six kinds give pixels of 1, 2, 3, 4, 6 and 8 bytes, so a copy routine specialised for
    // one pixel size is not left untested.
    const std::vector<std::pair<PixelLayout, SampleDepth>> kinds = {
        {PixelLayout::Gray, SampleDepth::Eight},  {PixelLayout::GrayAlpha, SampleDepth::Eight},
        {PixelLayout::Rgb, SampleDepth::Eight},   {PixelLayout::Rgba, SampleDepth::Eight},
        {PixelLayout::Rgb, SampleDepth::Sixteen}, {PixelLayout::Rgba, SampleDepth::Sixteen}};
    for (const auto& [w, h] : sizes) {
        for (const auto& [layout, depth] : kinds) {
            iu::Image source = iu::Image::unset(w, h, layout, depth);
            for (std::size_t i = 0; i < source.samples.size(); ++i) {
                // Because 131 is odd, i * 131 takes all 256 byte values before it repeats. The
                // slowly growing i / 251 breaks that period: bytes 256 apart differ by 1 or 2, so
                // rows mixed up at that distance still show.
                source.samples[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
            }
            const std::size_t pixel = source.bytes_per_pixel();
            for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
                const std::string what = std::to_string(w) + "x" + std::to_string(h) + ", " +
                                         std::to_string(pixel) + "-byte pixels, orientation " +
                                         std::to_string(orientation);
                const iu::Image turned = iu::apply_orientation(source, orientation);
                // The loop stays within 1 to 8, so a lower bound is enough here.
                const bool swaps = orientation >= 5;
                ASSERT_EQ(turned.width, swaps ? h : w) << what;
                ASSERT_EQ(turned.height, swaps ? w : h) << what;
                std::size_t wrong = 0;
                for (std::uint32_t y = 0; y < turned.height; ++y) {
                    for (std::uint32_t x = 0; x < turned.width; ++x) {
                        const auto [sx, sy] = source_of(orientation, x, y, w, h);
                        // Wrong pixels are counted and reported once per image; an assertion for
                        // each pixel would flood the output when a whole turn is off.
                        wrong += std::memcmp(turned.row(y) + x * pixel, source.row(sy) + sx * pixel, pixel) != 0;
                    }
                }
                EXPECT_EQ(wrong, 0u) << what;
                // Bands of 1 and 3 rows start at odd places, while 200 exceeds every height used
                // here and so asks for the whole image in one call.
                for (const std::uint32_t band : {1u, 3u, 4u, 16u, 200u}) {
                    std::vector<std::uint8_t> rows(turned.row_bytes() * turned.height);
                    for (std::uint32_t y = 0; y < turned.height; y += band) {
                        // The last band is cut to the rows that remain: a height of 37 in bands of
                        // 16 gives 16, 16 and 5. Asking for more would write past the end of the
                        // buffer.
                        const std::uint32_t count = std::min(band, turned.height - y);
                        // Each band goes to its own place in the full buffer, so joined together
                        // they must equal the image turned in one go.
                        iu::oriented_rows(source, orientation, y, count, rows.data() + turned.row_bytes() * y);
                    }
                    EXPECT_TRUE(std::ranges::equal(rows, turned.samples)) << what << ", bands of " << band;
                }
            }
        }
    }
}

TEST(DecodeOrientedRegion, SamePixelsAsCroppingTheWholeImage) {
    // The regions are written for the turned size, 203 x 301. They include a single pixel, the
    // whole image, and areas that end exactly at the right or bottom edge, such as {150, 250, 53,
    // 51}, which ends at 203 and 301.
    const auto photo = vantro_test::photo_like_image(301, 203);
    const std::vector<iu::PixelRegion> regions{
        {0, 0, 1, 1}, {0, 0, 203, 301}, {17, 33, 100, 80}, {150, 250, 53, 51}, {64, 128, 64, 64}, {5, 290, 190, 11}};
    for (std::uint32_t orientation = 1; orientation <= 8; ++orientation) {
        const bool swapped = orientation >= 5;
        for (const auto& [name, file] :
             {std::pair{"jpeg", vantro_test::jpeg_file(photo, orientation_exif(orientation), 90)},
              std::pair{"png", vantro_test::png_file(photo, orientation_exif(orientation))}}) {
            const iu::Image whole = iu::decode_oriented(file).value();
            EXPECT_EQ(iu::display_dimensions(file), (iu::Dimensions{whole.width, whole.height}));
            for (iu::PixelRegion region : regions) {
                // For orientations 1 to 4 the image is 301 x 203, so the axes of the region are
                // exchanged: {150, 250, 53, 51} becomes {250, 150, 51, 53} and still ends in the
                // corner. The loop variable is a copy, so the list stays as written for the next
                // file.
                if (!swapped) std::swap(region.x, region.y), std::swap(region.width, region.height);
                auto part = iu::decode_oriented_region(file, region);
                const std::string what = std::string(name) + " orientation " + std::to_string(orientation) +
                                         " region at " + std::to_string(region.x) + "," + std::to_string(region.y);
                ASSERT_TRUE(part.has_value()) << what << ": " << part.error().message;
                const iu::Image expected = iu::crop(whole, region.x, region.y, region.width, region.height);
                EXPECT_EQ(part->width, expected.width) << what;
                EXPECT_EQ(part->height, expected.height) << what;
                // Exact equality holds even for JPEG, since both sides come from the same coded
                // file and share its loss. A partial decode that differed near the edges of the
                // region would fail.
                EXPECT_TRUE(part->samples == expected.samples) << what;
            }
        }
    }
    const Bytes file = vantro_test::jpeg_file(photo);
    // Columns 300 and 301 are asked of an image 301 wide, so the second one does not exist. The
    // region is refused, not clipped; the next line expects the same for a width of zero.
    EXPECT_FALSE(iu::decode_oriented_region(file, {300, 0, 2, 1}).has_value());
    EXPECT_FALSE(iu::decode_oriented_region(file, {0, 0, 0, 1}).has_value());
}

TEST(Decode, EveryFormatAndLayout) {
    const auto quadrants = vantro_test::quadrant_image(kW, kH);
    // Format, layout and depth describe the decoded result, which is not always what was encoded:
    // 16-bit PNG keeps its depth but 16-bit TIFF comes out with 8 bits, and GIF and grey-alpha
    // TIFF come out as RGBA.
    struct Case {
        std::string name;
        Bytes file;
        iu::PhotoFormat format;
        PixelLayout layout;
        SampleDepth depth;
        Colour top_left;
    };
    const Colour grey{128, 128, 128};
    std::vector<Case> cases{
        {"jpeg", vantro_test::jpeg_file(quadrants), iu::PhotoFormat::Jpeg, PixelLayout::Rgb, SampleDepth::Eight,
         vantro_test::kRed},
        {"grey jpeg", vantro_test::jpeg_file(vantro_test::solid_image(8, 8, grey, PixelLayout::Gray)),
         iu::PhotoFormat::Jpeg, PixelLayout::Gray, SampleDepth::Eight, grey},
        {"png", vantro_test::png_file(quadrants), iu::PhotoFormat::Png, PixelLayout::Rgb, SampleDepth::Eight,
         vantro_test::kRed},
        {"16-bit png",
         vantro_test::png_file(vantro_test::solid_image(8, 8, {10, 20, 30}, PixelLayout::Rgb, SampleDepth::Sixteen)),
         iu::PhotoFormat::Png, PixelLayout::Rgb, SampleDepth::Sixteen, Colour{10, 20, 30}},
        {"grey-alpha png",
         vantro_test::png_file(vantro_test::solid_image(8, 8, grey, PixelLayout::GrayAlpha, SampleDepth::Eight, 7)),
         iu::PhotoFormat::Png, PixelLayout::GrayAlpha, SampleDepth::Eight, grey},
        {"webp", vantro_test::webp_file(quadrants), iu::PhotoFormat::Webp, PixelLayout::Rgb, SampleDepth::Eight,
         vantro_test::kRed},
        {"rgba webp",
         vantro_test::webp_file(vantro_test::solid_image(8, 8, {1, 2, 3}, PixelLayout::Rgba, SampleDepth::Eight, 9)),
         iu::PhotoFormat::Webp, PixelLayout::Rgba, SampleDepth::Eight, Colour{1, 2, 3}},
        {"gif", vantro_test::gif_file(quadrants), iu::PhotoFormat::Gif, PixelLayout::Rgba, SampleDepth::Eight,
         vantro_test::kRed},
        {"bmp", vantro_test::bmp_file(quadrants), iu::PhotoFormat::Bmp, PixelLayout::Rgb, SampleDepth::Eight,
         vantro_test::kRed},
        {"tiff", vantro_test::tiff_file(quadrants), iu::PhotoFormat::Tiff, PixelLayout::Rgb, SampleDepth::Eight,
         vantro_test::kRed},
        {"16-bit tiff",
         vantro_test::tiff_file(vantro_test::solid_image(8, 8, {200, 100, 50}, PixelLayout::Rgb, SampleDepth::Sixteen)),
         iu::PhotoFormat::Tiff, PixelLayout::Rgb, SampleDepth::Eight, Colour{200, 100, 50}},
        {"rgba tiff",
         vantro_test::tiff_file(vantro_test::solid_image(8, 8, {200, 100, 50}, PixelLayout::Rgba,
                                                         SampleDepth::Eight, 128)),
         iu::PhotoFormat::Tiff, PixelLayout::Rgba, SampleDepth::Eight, Colour{200, 100, 50}},
        // libtiff leaves grey with unassociated alpha as stored (colour
        // with it premultiplied): it is not divided by its alpha again.
        {"grey-alpha tiff",
         vantro_test::tiff_file(vantro_test::solid_image(8, 8, {25, 25, 25}, PixelLayout::GrayAlpha,
                                                         SampleDepth::Eight, 75)),
         iu::PhotoFormat::Tiff, PixelLayout::Rgba, SampleDepth::Eight, Colour{25, 25, 25}},
    };
    for (const auto& c : cases) {
        auto decoded = iu::decode_image(c.file);
        ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error().message;
        EXPECT_EQ(decoded->format, c.format) << c.name;
        EXPECT_EQ(decoded->image.layout, c.layout) << c.name;
        EXPECT_EQ(decoded->image.depth, c.depth) << c.name;
        // The tolerance of 3 also catches alpha mistakes: dividing the grey-alpha TIFF's 25 by its
        // alpha of 75 would give 25 * 255 / 75 = 85.
        EXPECT_TRUE(vantro_test::colour_near(vantro_test::rgb_at(decoded->image, 2, 2), c.top_left, 3))
            << c.name;
        // The size read from the headers alone must agree with the decoded raster for every
        // format.
        const auto size = iu::read_dimensions(c.file);
        ASSERT_TRUE(size.has_value()) << c.name;
        EXPECT_EQ(*size, (iu::Dimensions{decoded->image.width, decoded->image.height})) << c.name;
    }
}

// The bitwise form of the CRC that ends every PNG chunk. It starts from all ones and returns the
// complement, both of which PNG requires.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Subtracting the low bit from zero gives a mask of all ones when the bit is set and zero
        // otherwise, so the polynomial is mixed in only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Writes the highest byte first, as PNG does: 16384 becomes 00 00 40 00. The caller must make sure
// that four bytes exist from the given position.
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// Sets the size in a PNG's IHDR and fixes its CRC.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
    Bytes png = vantro_test::png_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    put_be32(png, 16, width);
    put_be32(png, 20, height);
    // The CRC covers the chunk's type and its 13 data bytes, 17 in all from byte 12, and is stored
    // at 29. It has to be computed after both sizes are written; with a stale one the file could
    // be refused for its checksum and the size limit would go untested.
    put_be32(png, 29, crc32(png.data() + 12, 17));
    return png;
}

using vantro_test::jpeg_frame_claiming;

// Sets the size in a baseline JPEG's SOF0 segment.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    // The scan data still describes 16 x 16 pixels; only the size in the frame header changes.
    return jpeg_frame_claiming(vantro_test::jpeg_file(vantro_test::solid_image(16, 16, {1, 2, 3})), width, height);
}

// Works on its own copy, so callers can cut one file several ways. A length beyond the file's size
// would pad it with zeros instead of cutting it.
Bytes truncated(Bytes file, std::size_t keep) {
    file.resize(keep);
    return file;
}

TEST(Decode, DamagedOrHostileInputIsAnError) {
    const auto photo = vantro_test::photo_like_image(96, 64);
    const Bytes jpeg = vantro_test::jpeg_file(photo);
    const Bytes png = vantro_test::png_file(photo);
    Bytes bmp_huge = vantro_test::bmp_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    for (int i = 0; i < 4; ++i) {
        // BMP stores the sizes as 32-bit little-endian numbers, so a 1 in the third byte is 65536.
        // The product of both sides is 2^32, which wraps to zero in 32-bit arithmetic and would
        // slip under a limit computed that way.
        bmp_huge[18 + i] = i == 2 ? 0x01 : 0;  // width 65536
        bmp_huge[22 + i] = i == 2 ? 0x01 : 0;  // height 65536
    }
    Bytes gif_huge = vantro_test::gif_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    gif_huge[6] = gif_huge[7] = gif_huge[8] = gif_huge[9] = 0xFF;  // screen 65535 x 65535

    const std::vector<std::pair<std::string, Bytes>> cases{
        {"empty", {}},
        {"unknown bytes", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}},
        {"jpeg cut in half", truncated(jpeg, jpeg.size() / 2)},
        {"jpeg header only", truncated(jpeg, 200)},
        {"jpeg of 60000 x 60000", jpeg_claiming(60000, 60000)},
        {"png cut in half", truncated(png, png.size() / 2)},
        {"png of 65535 x 65535", png_claiming(65535, 65535)},
        {"png of 2^31-1 x 1", png_claiming(0x7FFFFFFF, 1)},
        {"bmp of 65536 x 65536", bmp_huge},
        {"bmp without pixels", truncated(vantro_test::bmp_file(photo), 60)},
        {"gif screen of 65535 x 65535", gif_huge},
        {"gif cut short", truncated(vantro_test::gif_file(vantro_test::quadrant_image(kW, kH)), 40)},
        {"webp cut in half", truncated(vantro_test::webp_file(photo), 200)},
        {"tiff cut short", truncated(vantro_test::tiff_file(photo), 100)},
        {"tiff header only", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}},
        {"heif brand only", Bytes{0, 0, 0, 16, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0}},
    };
    for (const auto& [name, file] : cases) {
        auto decoded = iu::decode_oriented(file);
        ASSERT_FALSE(decoded.has_value()) << name;
        // Callers show the message, so an error without a text counts as a failure too.
        EXPECT_FALSE(decoded.error().message.empty()) << name;
    }
    // These files also lack the data for their size, so an error alone would not prove the limit
    // works. The text shows that the size itself was the reason.
    EXPECT_NE(iu::decode_oriented(jpeg_claiming(60000, 60000)).error().message.find("exceeds the decoding limit"),
              std::string::npos);
    EXPECT_NE(iu::decode_oriented(png_claiming(65535, 65535)).error().message.find("exceeds the decoding limit"),
              std::string::npos);
}

// Decoding the file in a child process whose address space (512 MiB) is far
// smaller than the raster it declares fails without running out of memory:
// no such raster is set aside. Not under the sanitizers, whose shadow memory
// needs more address space than any such limit.
void expect_refused_in_a_small_address_space([[maybe_unused]] const Bytes& file) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The limit applies to a whole process, so it is set in a child and leaves the test program's
    // own memory alone.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child ends through _exit, which skips exit handlers and the rest of the tests. Its
    // status carries the result: 0 for a refusal, 1 for a file that decoded, and 2 for an
    // exception such as a failed allocation.
    if (child == 0) {
        // Soft and hard limit are both 512 MiB. What the child inherited from the test program
        // counts towards it, so even less is left for decoding.
        const rlimit address_space{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
        ::setrlimit(RLIMIT_AS, &address_space);
        try {
            const auto decoded = iu::decode_image(file);
            ::_exit(decoded.has_value() ? 1 : 0);
        } catch (...) {
            ::_exit(2);  // an allocation beyond the limit
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The exit status has a meaning only if the child ended by itself. One killed by a signal
    // fails the first half of the condition.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

// A PNG that declares a large image (within the pixel budget) but carries a
// few bytes of image data: decoding refuses it before setting the raster
// aside. The 16-bit RGBA case is 2 GiB of raster from a file of under 400
// bytes.
Bytes png_claiming(std::uint32_t width, std::uint32_t height, std::uint8_t bit_depth, std::uint8_t colour_type) {
    Bytes png = png_claiming(width, height);
    // Bit depth and colour type follow the two sizes in IHDR. Changing them makes the checksum
    // from the call above stale, so it is computed once more.
    png[24] = bit_depth;
    png[25] = colour_type;
    put_be32(png, 29, crc32(png.data() + 12, 17));
    return png;
}

TEST(Decode, ASmallPngDeclaringALargeImageFailsBeforeItsRasterIsSetAside) {
    // Colour types 6, 2 and 0 are RGBA, RGB and grey. Deflate expands data by a factor of about
    // 1032 at most, so even the 1-bit case, 32 MiB of packed rows, needs over 32 KB of compressed
    // data, far more than these files hold.
    const std::vector<std::pair<std::string, Bytes>> cases{
        {"16-bit rgba 16384 x 16384", png_claiming(16384, 16384, 16, 6)},
        {"8-bit rgb 16384 x 16384", png_claiming(16384, 16384, 8, 2)},
        {"1-bit grey 16384 x 16384", png_claiming(16384, 16384, 1, 0)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        EXPECT_LT(file.size(), 400u);
        const auto decoded = iu::decode_image(file);
        ASSERT_FALSE(decoded.has_value());
        // The exact text matters: a bad checksum or a failed inflate would also be an error, but
        // one that comes from a different check or after the raster exists.
        EXPECT_EQ(decoded.error().message, "PNG: the image data is too short for the declared size");
    }
    // Only the first case runs in the child: its 2 GiB raster is four times the limit there, so
    // setting it aside could not go unnoticed.
    expect_refused_in_a_small_address_space(cases[0].second);
    // A real image still decodes.
    const Bytes small = vantro_test::png_file(vantro_test::solid_image(300, 200, {9, 8, 7}));
    EXPECT_TRUE(iu::decode_image(small).has_value());
}

// A PNG whose IHDR declares 16384 x 16384 16-bit RGBA (2 GiB) and whose file
// ends in the head of an IDAT chunk that declares 4 MB of data.
Bytes png_ending_in_a_long_idat_head() {
    // The first 33 bytes are the 8-byte signature and the complete 25-byte IHDR chunk, so the
    // header stays valid and the new chunk head follows it directly.
    Bytes png = truncated(png_claiming(16384, 16384, 16, 6), 33);
    // The length 0x00401640 is 4200000. At deflate's best ratio about 2.1 MB would be enough for
    // the 2 GiB raster, so a check that believed the declared length would accept the file; only
    // the bytes really present give it away.
    const Bytes head{0x00, 0x40, 0x16, 0x40, 'I', 'D', 'A', 'T'};
    png.insert(png.end(), head.begin(), head.end());
    return png;
}

// A lossless WebP whose header declares 16384 x 16384.
Bytes webp_claiming_16384_square() {
    Bytes webp = vantro_test::webp_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    // The fields patched below have these positions only if the lossless chunk comes directly
    // after the 12-byte RIFF header, so the fixture is checked for that.
    EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    // After the signature byte: 14 bits of width - 1, 14 of height - 1.
    std::uint32_t bits = 0;
    // The four bytes are read as one little-endian number because the two 14-bit fields do not end
    // on byte boundaries.
    for (int i = 0; i < 4; ++i) bits |= std::uint32_t{webp[21 + i]} << (8 * i);
    // Setting the low 28 bits makes both fields 16383, which stands for 16384 pixels. The four
    // bits above them, the alpha flag and the version, are kept as encoded.
    bits |= 0x0FFFFFFFu;
    for (int i = 0; i < 4; ++i) webp[21 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return webp;
}

// An uncompressed TIFF that declares 16000 x 16000 grey pixels and holds one.
Bytes tiff_claiming_16000_square() {
    // An EXIF block is laid out as a TIFF file, so the EXIF builder can serve for one. The strip's
    // byte count, tag 279, is 1, while 16000 x 16000 grey pixels need 256000000 bytes; without a
    // compression tag the data counts as uncompressed.
    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_long(256, 16000), vantro_test::exif_long(257, 16000),
                   vantro_test::exif_short(258, 8), vantro_test::exif_short(262, 1), vantro_test::exif_short(277, 1),
                   vantro_test::exif_long(273, 8), vantro_test::exif_long(278, 16000),
                   vantro_test::exif_long(279, 1)};
    return vantro_test::build_exif(fields);
}

// A HEIC whose primary image is a grid of one tile (libheif's encoder wraps an
// odd-sized image so) declaring 15 x 9, with its grid data patched to put
// the tile on an output of 16000 x 16000. None without an HEVC encoder.
std::optional<Bytes> heic_grid_claiming_16000_square() {
    if (!vantro_test::have_heif_encoder(vantro_test::HeifKind::Heic)) return std::nullopt;
    auto file = vantro_test::heif_file(vantro_test::quadrant_image(15, 9), vantro_test::HeifKind::Heic);
    if (!file) return std::nullopt;
    // Version, flags (16-bit sizes), rows - 1, columns - 1, width, height.
    const Bytes grid{0, 0, 0, 0, 0, 15, 0, 9};
    const auto at = std::search(file->begin(), file->end(), grid.begin(), grid.end());
    // A layout without these bytes is reported as a failure, and the check below then returns
    // before the end iterator is written through.
    EXPECT_NE(at, file->end()) << "no grid of one tile";
    if (at == file->end()) return std::nullopt;
    // Both pairs of bytes are 16000 (0x3E80). They replace the four size bytes after the first
    // four of the grid data; as the length does not change, the offsets and box sizes elsewhere in
    // the file stay right.
    const Bytes output{0x3E, 0x80, 0x3E, 0x80};
    std::copy(output.begin(), output.end(), at + 4);
    return file;
}

// Files of a few hundred bytes that declare rasters of hundreds of megabytes
// are refused before the raster is set aside, while plain images that
// compress as well as their formats allow still decode.
TEST(Decode, AFileTooSmallForItsDeclaredRasterIsRefusedBeforeTheRasterIsSetAside) {
    // The part of the message shared by the formats whose size is judged against the length of the
    // file.
    const std::string too_large = "too large for a file of";
    Bytes gif = vantro_test::gif_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    gif[6] = gif[8] = 0x00;
    // GIF stores the screen size as 16-bit little-endian numbers: 00 40 is 0x4000, or 16384. The
    // frame inside stays 4 x 4.
    gif[7] = gif[9] = 0x40;  // screen 16384 x 16384
    struct Case {
        std::string name;
        Bytes file;
        std::string error;
    };
    // The declared sizes stay within the general pixel limit, so the error must come from
    // comparing size and file. The baseline JPEG, for example, would need 15660 * 12808 * 3 bytes,
    // about 602 MB, which is more than the child process may use.
    std::vector<Case> cases{
        {"png whose last IDAT head declares more than the file holds", png_ending_in_a_long_idat_head(),
         "PNG: the image data is too short for the declared size"},
        {"baseline jpeg of 15660 x 12808",
         jpeg_frame_claiming(vantro_test::jpeg_file(vantro_test::solid_image(16, 16, {1, 2, 3})), 15660, 12808),
         too_large},
        {"progressive jpeg of 16384 x 16384",
         jpeg_frame_claiming(
             vantro_test::progressive_jpeg_file(vantro_test::solid_image(16, 16, {9, 9, 9}, PixelLayout::Gray)),
             16384, 16384),
         too_large},
        {"lossless webp of 16384 x 16384", webp_claiming_16384_square(), too_large},
        {"gif of 4 x 4 on a screen of 16384 x 16384", gif, too_large},
        {"tiff of 16000 x 16000", tiff_claiming_16000_square(), too_large},
    };
    // Without an HEVC encoder there is no such file, and the other cases still run.
    if (auto heic = heic_grid_claiming_16000_square()) {
        cases.push_back({"heic grid declaring 15 x 9 of 16000 x 16000", *heic, "differs from the declared"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.file.size(), 2000u);
        const auto decoded = iu::decode_image(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
        // The message shows which check refused the file; the run in the child shows that it did
        // so without first claiming the memory.
        expect_refused_in_a_small_address_space(c.file);
    }

    // The opposite side of the rule: flat white compresses about as well as a format allows, so a
    // size check that is too strict would refuse these valid files.
    const auto white = vantro_test::solid_image(2048, 2048, {255, 255, 255});
    const auto white_grey = vantro_test::solid_image(2048, 2048, {255, 255, 255}, PixelLayout::Gray);
    const std::vector<std::pair<std::string, Bytes>> plain{
        {"white grey baseline jpeg", vantro_test::jpeg_file(white_grey, {}, 10)},
        {"white progressive jpeg", vantro_test::progressive_jpeg_file(white)},
        {"white png", vantro_test::png_file(white)},
        {"white lossless webp", vantro_test::webp_file(white)},
        {"white gif", vantro_test::gif_file(white)},
    };
    for (const auto& [name, file] : plain) {
        const auto decoded = iu::decode_image(file);
        EXPECT_TRUE(decoded.has_value()) << name << ": " << decoded.error().message;
    }
}

// A HEIF file whose coded image is larger or smaller than the size its
// container declares: decoding refuses it, so no caller gets a raster of
// another size than read_dimensions reported.
TEST(Decode, HeifWhoseCodedSizeDiffersFromItsDeclaredSizeIsAnError) {
    for (const auto kind : {vantro_test::HeifKind::Heic, vantro_test::HeifKind::Avif}) {
        if (!vantro_test::have_heif_encoder(kind)) continue;
        const auto file = vantro_test::heif_file(vantro_test::quadrant_image(16, 8), kind);
        ASSERT_TRUE(file.has_value());
        // The coded picture is 16 pixels wide, so one value declares less than it holds and the
        // other more.
        for (const std::uint8_t declared_width : {8, 24}) {
            Bytes patched = *file;
            // Eleven bytes from the start of the name lies the lowest byte of the width, after
            // four letters, four bytes of version and flags and the width's three high bytes.
            // Writing only that byte is enough for widths below 256. The search then resumes
            // behind the name, so each of these boxes is patched.
            const std::string_view ispe = "ispe";
            // Every spatial-extent property: box type, version and flags, then the
            // width as 32 bits big-endian.
            for (auto at = patched.begin();
                 (at = std::search(at, patched.end(), ispe.begin(), ispe.end())) != patched.end(); at += 4) {
                *(at + 4 + 4 + 3) = declared_width;
            }
            // Proves that the patch took effect: the headers now report the false width, so the
            // refusal below is about the mismatch.
            ASSERT_EQ(iu::read_dimensions(patched), (iu::Dimensions{declared_width, 8}));
            const auto decoded = iu::decode_image(patched);
            ASSERT_FALSE(decoded.has_value()) << "declared width " << int{declared_width};
            EXPECT_NE(decoded.error().message.find("differs from the declared"), std::string::npos)
                << decoded.error().message;
        }
    }
}

TEST(Decode, HostileTiffSizeIsRefusedBeforeAllocating) {
    // A TIFF whose directory claims 100000 x 100000 pixels with no data.
    vantro_test::ExifFields fields;
    // The two sides multiply to 10^10, which does not fit in 32 bits; computed there it would wrap
    // to 1410065408. The single byte of strip data is too little as well, so the message is
    // checked to make sure the limit spoke first.
    fields.ifd0 = {vantro_test::exif_long(256, 100000), vantro_test::exif_long(257, 100000),
                 vantro_test::exif_short(258, 8), vantro_test::exif_short(262, 2), vantro_test::exif_short(277, 3),
                 vantro_test::exif_long(273, 8), vantro_test::exif_long(278, 100000),
                 vantro_test::exif_long(279, 1)};
    const Bytes tiff = vantro_test::build_exif(fields);
    auto decoded = iu::decode_oriented(tiff);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().message.find("exceeds the decoding limit"), std::string::npos)
        << decoded.error().message;
}

TEST(Decode, DamagedExifNeverFailsDecoding) {
    const auto source = vantro_test::quadrant_image(kW, kH);
    Bytes exif = orientation_exif(6);
    // Bytes 4 to 7 of the block hold the offset of IFD0, lowest byte first, so this points the
    // directory to byte 240.
    exif[4] = 0xF0;  // IFD0 offset far outside the block
    auto image = iu::decode_oriented(vantro_test::jpeg_file(source, exif));
    ASSERT_TRUE(image.has_value());
    // The block did contain orientation 6, but since its directory cannot be reached the picture
    // must come out upright.
    expect_oriented(*image, 1, "unreadable EXIF");
}

}  // namespace

namespace decode_test_webp_scaled {
namespace {

namespace iu = vantro_core::image_utils;
using vantro_test::Bytes;

// Encodes with quality 90 and expects 8-bit RGB samples. libwebp allocates the output, so it is
// copied into the result and then given back with WebPFree.
Bytes lossy_webp(const iu::Image& image) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGB(image.samples.data(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.row_bytes()), 90,
                                           &encoded);
    Bytes file(encoded, encoded + size);
    WebPFree(encoded);
    return file;
}

// The mean colour of the block of `side` x `side` pixels at block (bx, by).
std::array<int, 3> block_mean(const iu::Image& image, std::uint32_t bx, std::uint32_t by, std::uint32_t side) {
    // Blocks at the right and bottom edges are cut to the image and averaged over the pixels they
    // really have. The block must start inside the image, or the count would be zero. Means are
    // rounded down.
    std::array<int, 3> sum{};
    int count = 0;
    for (std::uint32_t y = by * side; y < std::min(image.height, (by + 1) * side); ++y) {
        for (std::uint32_t x = bx * side; x < std::min(image.width, (bx + 1) * side); ++x) {
            const auto c = vantro_test::rgb_at(image, x, y);
            for (int i = 0; i < 3; ++i) sum[i] += c[i];
            ++count;
        }
    }
    for (int& s : sum) s /= count;
    return sum;
}

// libwebp's own scaling meets a reduced request at the smallest of 1/8, 1/4
// and 1/2 that covers it, lossy or lossless, with the pixels of the full
// image averaged down.
TEST(DecodeWebpScaled, TheSmallestScaleThatCoversTheRequestWithTheImagesPixels) {
    const auto photo = vantro_test::photo_like_image(400, 300, 4);
    const std::vector<std::pair<std::string, Bytes>> files{{"lossy", lossy_webp(photo)},
                                                           {"lossless", vantro_test::webp_file(photo)}};
    // The divisor is the scale expected for the request: 8 means one eighth, 1 the full size.
    struct Request {
        std::uint32_t min_width, min_height, divisor;
    };
    // At 1/8 the photo is 50 x 38, since 300 / 8 = 37.5 rounds up, so the first request is met
    // exactly. One column more, 51, needs 1/4. In the same way 200 x 150 is met by 1/2 while 201
    // needs the full image, and zeros ask for no reduction.
    const std::vector<Request> requests{{50, 38, 8}, {51, 30, 4}, {100, 75, 4}, {200, 150, 2}, {201, 150, 1},
                                        {0, 0, 1},   {400, 300, 1}};
    for (const auto& [kind, file] : files) {
        // The reference is the full decode of the same file, not the original photo, so the loss
        // of the lossy coding does not count against the scaling.
        const auto full = iu::decode_image(file);
        ASSERT_TRUE(full.has_value()) << full.error().message;
        for (const Request& r : requests) {
            SCOPED_TRACE(kind + " " + std::to_string(r.min_width) + " x " + std::to_string(r.min_height));
            iu::DecodeRequest request;
            request.min_width = r.min_width;
            request.min_height = r.min_height;
            const auto scaled = iu::decode_image(file, request);
            ASSERT_TRUE(scaled.has_value()) << scaled.error().message;
            // Adding the divisor less one rounds the size up: (300 + 7) / 8 = 38. Rounding down
            // would lose the partial row of blocks and miss the 38 rows requested.
            EXPECT_EQ(scaled->image.width, (400 + r.divisor - 1) / r.divisor);
            EXPECT_EQ(scaled->image.height, (300 + r.divisor - 1) / r.divisor);
            int worst = 0;
            // The outermost pixels are left out, since blocks there may be cut by the edge, and
            // every third one in between is enough to notice a shift or a wrong scale.
            for (std::uint32_t y = 1; y + 1 < scaled->image.height; y += 3) {
                for (std::uint32_t x = 1; x + 1 < scaled->image.width; x += 3) {
                    const auto mean = block_mean(full->image, x, y, r.divisor);
                    const auto got = vantro_test::rgb_at(scaled->image, x, y);
                    for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(mean[i] - got[i]));
                }
            }
            // The largest difference in any channel may be 24 of 255, which leaves room for a
            // scaler whose averages are not the exact RGB means. At divisor 1 a block is a single
            // pixel, so the comparison is then direct.
            EXPECT_LE(worst, 24);
        }
    }
}

}  // namespace
}  // namespace decode_test_webp_scaled
