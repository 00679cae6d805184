// The memory budget of a decode: hostile images (committed in
// fuzz/regressions/images/, and made here) are refused before their raster
// is set aside or decode within 256 MiB plus 64 bytes per byte of image data,
// through decode_image, the derived copies and a tile's assembly alike; and
// padding a refused file with bytes the decoder never reads does not get it
// past.
#include "core/image_utils/decoders.hpp"
#include "core/image_utils/heif_boxes.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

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

Bytes regression(const std::string& name) {
    std::ifstream in(std::string(VANTRO_IMAGE_REGRESSIONS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void append_le(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A RIFF chunk the decoder does not know, appended, with the RIFF size set again.
Bytes webp_padded(Bytes webp, std::size_t padding) {
    webp.insert(webp.end(), {'J', 'U', 'N', 'K'});
    append_le(webp, static_cast<std::uint32_t>(padding), 4);
    webp.resize(webp.size() + padding + (padding & 1), 0x5A);
    put_le32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8));
    return webp;
}

// An animation on a canvas of width x height whose one frame is a lossless
// 4 x 4 image at its top left, padded to get past the file-size budget.
Bytes webp_animation_on_canvas(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    const Bytes still = vantro_test::webp_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    EXPECT_EQ(std::string(still.begin() + 12, still.begin() + 16), "VP8L");
    const Bytes frame_chunk(still.begin() + 12, still.end());  // the VP8L chunk
    Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    append_le(out, 10, 4);
    out.insert(out.end(), {0x02, 0, 0, 0});  // flags: animation
    append_le(out, width - 1, 3);
    append_le(out, height - 1, 3);
    out.insert(out.end(), {'A', 'N', 'I', 'M'});
    append_le(out, 6, 4);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0});  // background, loop count
    out.insert(out.end(), {'A', 'N', 'M', 'F'});
    append_le(out, static_cast<std::uint32_t>(16 + frame_chunk.size()), 4);
    append_le(out, 0, 3);  // x / 2
    append_le(out, 0, 3);  // y / 2
    append_le(out, 3, 3);  // width - 1
    append_le(out, 3, 3);  // height - 1
    append_le(out, 100, 3);  // duration
    out.push_back(0x00);  // blend, keep
    out.insert(out.end(), frame_chunk.begin(), frame_chunk.end());
    put_le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return webp_padded(std::move(out), padding);
}

// A 4 x 4 GIF on a screen of width x height, with a comment of `comment`
// bytes before its image.
Bytes gif_on_screen(std::uint16_t width, std::uint16_t height, std::size_t comment) {
    Bytes gif = vantro_test::gif_file(vantro_test::solid_image(4, 4, {1, 2, 3}));
    gif[6] = static_cast<std::uint8_t>(width);
    gif[7] = static_cast<std::uint8_t>(width >> 8);
    gif[8] = static_cast<std::uint8_t>(height);
    gif[9] = static_cast<std::uint8_t>(height >> 8);
    const std::size_t table = (gif[10] & 0x80) != 0 ? std::size_t{3} << ((gif[10] & 0x07) + 1) : 0;
    Bytes extension{0x21, 0xFE};
    for (std::size_t left = comment; left > 0;) {
        const std::size_t block = std::min<std::size_t>(left, 255);
        extension.push_back(static_cast<std::uint8_t>(block));
        extension.resize(extension.size() + block, 'x');
        left -= block;
    }
    extension.push_back(0x00);
    gif.insert(gif.begin() + static_cast<std::ptrdiff_t>(13 + table), extension.begin(), extension.end());
    return gif;
}

// The JPEG with its frame's size set to width x height and `padding` bytes of
// comment segments after its start.
Bytes jpeg_padded_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height, std::size_t padding) {
    jpeg = vantro_test::jpeg_frame_claiming(std::move(jpeg), width, height);
    Bytes comments;
    for (std::size_t left = padding; left > 0;) {
        const std::size_t body = std::min<std::size_t>(left, 65533);
        comments.insert(comments.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((body + 2) >> 8),
                                         static_cast<std::uint8_t>(body + 2)});
        comments.resize(comments.size() + body, 'c');
        left -= body;
    }
    jpeg.insert(jpeg.begin() + 2, comments.begin(), comments.end());
    return jpeg;
}

struct JpegError {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A progressive greyscale JPEG of `scans` scans: the DC coefficients in one,
// then the AC coefficients band by band, the last bands refined by
// successive approximation when more scans are asked for than coefficients.
Bytes many_scan_jpeg(int scans) {
    const auto image = vantro_test::photo_like_image(64, 64);
    std::vector<std::uint8_t> grey(64 * 64);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = image.samples[3 * i];
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    const int refinements = std::max(0, scans - 64);
    for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans - refinements; ++k) {
        const bool refined = k <= refinements;
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, refined ? 1 : 0});
    }
    for (int k = 1; k <= refinements; ++k) script.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
    EXPECT_EQ(static_cast<int>(script.size()), scans);

    JpegError err;
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        ADD_FAILURE() << "libjpeg refused the scan script";
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 64;
    cinfo.image_height = 64;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < 64) {
        JSAMPROW row = grey.data() + 64 * cinfo.next_scanline;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes file(out, out + size);
    std::free(out);
    return file;
}

std::uint64_t status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

struct Measured {
    bool succeeded = false;
    bool threw = false;
    std::uint64_t peak_growth = 0;  // resident memory at its peak, above the start
};

// Runs `work` in a child process and measures how far its resident memory
// rose above what it held before (the kernel's high-water mark, reset first).
std::optional<Measured> in_child(const std::function<bool()>& work) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(fds[0]);
        Measured m;
        {
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const std::uint64_t before = status_bytes("VmRSS");
        try {
            m.succeeded = work();
        } catch (...) {
            m.threw = true;
        }
        const std::uint64_t peak = status_bytes("VmHWM");
        m.peak_growth = peak > before ? peak - before : 0;
        const auto written = ::write(fds[1], &m, sizeof m);
        ::_exit(written == sizeof m ? 0 : 3);
    }
    ::close(fds[1]);
    Measured m;
    const auto got = ::read(fds[0], &m, sizeof m);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got != sizeof m || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return m;
}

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

struct Case {
    std::string name;
    Bytes file;
    // A text of the refusal, or empty: the file decodes.
    std::string refusal;
};

// ---- PNG chunks the decoder does not use, lossless WebP code groups ----

// A 1 x 1 PNG whose one chunk of `type`, made by libpng from `chunks`, is
// repeated `copies` times: each one inflates to about 8 MB, kept by libpng
// unless it is skipped.
Bytes png_of_repeated_chunk(const vantro_test::PngChunks& chunks, const char* type, std::size_t copies) {
    return vantro_test::png_chunk_repeated(vantro_test::png_file(vantro_test::solid_image(1, 1, {5, 6, 7}), chunks),
                                           type, copies);
}

constexpr std::size_t kInflatedChunk = 7'999'000;  // under libpng's 8,000,000-byte cap on one chunk

std::vector<Case> png_and_webp_cases() {
    const std::string budget = "more than the";
    using Kind = vantro_test::PngText::Kind;
    const std::string text(kInflatedChunk, 'a');
    vantro_test::PngChunks compressed_text;
    compressed_text.texts = {{"Comment", text, Kind::Compressed}};
    vantro_test::PngChunks compressed_international_text;
    compressed_international_text.texts = {{"Comment", text, Kind::InternationalCompressed}};
    vantro_test::PngChunks profile;
    profile.icc_profile = vantro_test::icc_profile(false, kInflatedChunk);
    return {
        {"1 x 1 png of 10 zTXt chunks of 8 MB each", regression("png_1x1_with_10_ztxt_chunks_inflating_to_8_mb_each"),
         ""},
        {"1 x 1 png of 400 zTXt chunks of 8 MB each",
         png_of_repeated_chunk(compressed_text, "zTXt", 400), ""},
        {"1 x 1 png of 400 compressed iTXt chunks of 8 MB each",
         png_of_repeated_chunk(compressed_international_text, "iTXt", 400), ""},
        {"1 x 1 png of 400 iCCP chunks of an 8 MB profile",
         png_of_repeated_chunk(profile, "iCCP", 400), ""},
        {"lossless webp of 1024 x 1024 naming 65,536 prefix-code groups",
         vantro_test::webp_lossless_with_groups(1024, 1024, 2, 65536), budget},
        {"lossless webp of 1024 x 1024 naming 1000 prefix-code groups",
         vantro_test::webp_lossless_with_groups(1024, 1024, 2, 1000, 11), ""},
        {"lossless webp photo of 1024 x 1024", vantro_test::webp_file(vantro_test::photo_like_image(1024, 1024, 4)),
         ""},
    };
}

// The header read of add_photos and of a tile grid's plan reads no chunk the
// decode would not: a file of text chunks costs it no more than the file.
TEST(DecodeMemory, ReadingThePngHeaderSkipsTheChunksTheDecoderDoesNotUse) {
    if (!kMeasurable) GTEST_SKIP() << "no fair measure under the sanitizers";
    for (const Case& c : png_and_webp_cases()) {
        if (c.name.find("png") == std::string::npos) continue;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(iu::read_dimensions(c.file), (iu::Dimensions{1, 1}));
        const auto measured = in_child([&] { return iu::read_dimensions(c.file).has_value(); });
        ASSERT_TRUE(measured.has_value()) << "the child process ended abnormally";
        EXPECT_TRUE(measured->succeeded);
        EXPECT_LE(measured->peak_growth, kOverhead) << measured->peak_growth / kMiB << " MiB";
    }
}

// ---- end of the PNG and WebP block ----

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
    const std::string budget = "more than the";
    std::vector<Case> cases{
        {"solid lossless webp of 16383 x 16383", regression("webp_lossless_solid_16383x16383_in_8480_bytes"), budget},
        {"the same padded with 32 MiB of an unknown chunk",
         webp_padded(regression("webp_lossless_solid_16383x16383_in_8480_bytes"), 32 * kMiB), budget},
        {"webp animation of one 4 x 4 frame on a canvas of 9000 x 9000", webp_animation_on_canvas(9000, 9000, 4096),
         budget},
        {"white g4 tiff of 16384 x 16384", regression("tiff_g4_white_16384x16384_in_2185_bytes"), budget},
        {"the same with 16 MiB of trailing bytes",
         [] {
             Bytes tiff = regression("tiff_g4_white_16384x16384_in_2185_bytes");
             tiff.resize(tiff.size() + 16 * kMiB, 0);
             return tiff;
         }(),
         budget},
        {"zstd tiff of junk declaring 16384 x 16384 rgba", regression("tiff_zstd_junk_16384x16384_rgba_in_4608_bytes"),
         budget},
        {"gif of 4 x 4 on a screen of 16384 x 16384 after a 16 MiB comment", gif_on_screen(16384, 16384, 16 * kMiB),
         budget},
        {"progressive grey jpeg declaring 16384 x 16384 after 12 MiB of comments",
         jpeg_padded_claiming(
             vantro_test::progressive_jpeg_file(vantro_test::solid_image(16, 16, {9, 9, 9}, iu::PixelLayout::Gray)),
             16384, 16384, 12 * kMiB),
         budget},
        {"progressive jpeg of 65 scans", many_scan_jpeg(65), "more than 64 scans"},
        {"progressive jpeg of 64 scans", many_scan_jpeg(64), ""},
        {"webp animation of one 4 x 4 frame on a canvas of 64 x 64", webp_animation_on_canvas(64, 64, 0), ""},
    };
    std::ranges::move(png_and_webp_cases(), std::back_inserter(cases));
    for (const Case& c : cases) {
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
        {"solid lossless webp of 16383 x 16383", regression("webp_lossless_solid_16383x16383_in_8480_bytes")},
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

Bytes heif_regression(const std::string& name) {
    std::ifstream in(std::string(VANTRO_IMAGE_REGRESSIONS) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An `mdat` box of `size` zero bytes appended: data no item refers to.
Bytes with_unreferenced_mdat(Bytes file, std::uint32_t size) {
    const std::uint32_t box = size + 8;
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<std::uint8_t>(box >> (8 * i)));
    file.insert(file.end(), {'m', 'd', 'a', 't'});
    file.resize(file.size() + size, 0);
    return file;
}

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
    const std::uint64_t kMiB = std::uint64_t{1} << 20;
    const Bytes flat = heif_regression("avif_flat_16384x16384_in_3_kb");
    const struct {
        std::string name;
        Bytes file;
        std::string refusal;
    } cases[] = {
        {"heic grid of 2500 tiles of 16 x 16", heif_regression("heic_grid_of_2500_tiles_of_16x16"),
         "a grid of 2500 tiles"},
        {"flat avif of 16384 x 16384", flat, "too large for a file of"},
        {"the same after a 36 MiB mdat no item refers to",
         with_unreferenced_mdat(flat, static_cast<std::uint32_t>(36 * kMiB)), "more than the"},
        {"heic of 64 x 64 with 19000 thumbnails", heif_regression("heic_64x64_with_19000_thumbnails"),
         "19001 items, more than the"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = iu::decode_image(c.file);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_NE(decoded.error().message.find(c.refusal), std::string::npos) << decoded.error().message;
        EXPECT_LT(iu::image_data_bytes(c.file), 64 * 1024u);
        if (!kMeasurable) continue;
        const std::uint64_t bound = iu::decode_memory_budget(iu::image_data_bytes(c.file)) + kOverhead;
        const auto measured = in_child([&] { return iu::decode_image(c.file).has_value(); });
        ASSERT_TRUE(measured.has_value());
        EXPECT_FALSE(measured->succeeded);
        EXPECT_LE(measured->peak_growth, bound);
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
