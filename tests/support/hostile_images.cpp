/*
 * Builds files whose headers or structure ask far more of a decoder than their bytes suggest. A
 * small valid file from the image fixtures, or a stored regression file, is taken as bytes; its
 * size fields are patched and segments or chunks are inserted or appended, with the length fields
 * around them kept in step so that a parser gets as far as the structure meant. The padding
 * helpers take a file by value and return the changed one, so they can be chained.
 * hostile_images() collects the results with the answer expected for each, and whatever cannot be
 * read or made throws through fail().
 */
#include "tests/support/hostile_images.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vantro_test {
namespace {

using vantro_core::image_utils::PixelLayout;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("hostile image: " + what); }

// Overwrites four bytes that must already exist; it sets the RIFF size at offset 4 once the length
// of the file is known.
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Appends the lowest `bytes` bytes of v, lowest first; the three-byte form serves the 24-bit
// fields of WebP.
void append_le(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to this part, and the error handler
    // casts it to JpegError to reach `jump`.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// A 1 x 1 PNG whose one chunk of `type`, made by libpng from `chunks`, is
// repeated `copies` times: each one inflates to about 8 MB, kept by libpng
// unless it is skipped.
Bytes png_of_repeated_chunk(const PngChunks& chunks, const char* type, std::size_t copies) {
    // libpng compresses the chunk once and the finished bytes are copied, so 400 copies cost one
    // compression.
    return png_chunk_repeated(png_file(solid_image(1, 1, {5, 6, 7}), chunks), type, copies);
}

constexpr std::size_t kInflatedChunk = 7'999'000;  // under libpng's 8,000,000-byte cap on one chunk

}  // namespace

Bytes image_regression(const std::string& name) {
    const std::string path = std::string(VANTRO_IMAGE_REGRESSIONS) + "/" + name;
    // Read in binary mode, byte for byte; a missing file throws instead of giving an empty image.
    std::ifstream in(path, std::ios::binary);
    if (!in.good()) fail("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A RIFF chunk the decoder does not know, appended, with the RIFF size set again.
Bytes webp_padded(Bytes webp, std::size_t padding) {
    webp.insert(webp.end(), {'J', 'U', 'N', 'K'});
    append_le(webp, static_cast<std::uint32_t>(padding), 4);
    // RIFF chunks take an even number of bytes, and the pad byte is not counted in the chunk's own
    // size: a padding of 5 is declared as 5 and takes 6.
    webp.resize(webp.size() + padding + (padding & 1), 0x5A);
    // The RIFF size leaves out the first 8 bytes, the tag and the size itself, but counts the pad
    // byte.
    put_le32(webp, 4, static_cast<std::uint32_t>(webp.size() - 8));
    return webp;
}

// An animation on a canvas of width x height whose one frame is a lossless
// 4 x 4 image at its top left, padded to get past the file-size budget.
Bytes webp_animation_on_canvas(std::uint32_t width, std::uint32_t height, std::size_t padding) {
    const Bytes still = webp_file(solid_image(4, 4, {1, 2, 3}));
    // Offset 12 is where the first chunk begins, after "RIFF", the size and "WEBP". Only a file
    // that starts with its VP8L chunk can be moved whole into a frame below.
    if (std::string(still.begin() + 12, still.begin() + 16) != "VP8L") fail("the still WebP is not lossless");
    const Bytes frame_chunk(still.begin() + 12, still.end());  // the VP8L chunk
    Bytes out{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    // The VP8X payload is 10 bytes: 4 of flags and reserved bits, then 3 for each side of the
    // canvas.
    append_le(out, 10, 4);
    out.insert(out.end(), {0x02, 0, 0, 0});  // flags: animation
    // The sides are stored less one in 24 bits: 9000 becomes 8999, written 27 23 00. A side of 0
    // would wrap round.
    append_le(out, width - 1, 3);
    append_le(out, height - 1, 3);
    out.insert(out.end(), {'A', 'N', 'I', 'M'});
    append_le(out, 6, 4);
    out.insert(out.end(), {0, 0, 0, 0, 0, 0});  // background, loop count
    out.insert(out.end(), {'A', 'N', 'M', 'F'});
    // The frame's payload is 16 bytes of fields, five of 3 bytes and one of flags, followed by the
    // whole image chunk.
    append_le(out, static_cast<std::uint32_t>(16 + frame_chunk.size()), 4);
    append_le(out, 0, 3);  // x / 2
    append_le(out, 0, 3);  // y / 2
    append_le(out, 3, 3);  // width - 1
    append_le(out, 3, 3);  // height - 1
    append_le(out, 100, 3);  // duration
    out.push_back(0x00);  // blend, keep
    out.insert(out.end(), frame_chunk.begin(), frame_chunk.end());
    put_le32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    // Even with a padding of 0 this adds an empty unknown chunk of 8 bytes. The RIFF size set just
    // above is set again there.
    return webp_padded(std::move(out), padding);
}

// A 4 x 4 GIF on a screen of width x height, with a comment of `comment`
// bytes before its image.
Bytes gif_on_screen(std::uint16_t width, std::uint16_t height, std::size_t comment) {
    Bytes gif = gif_file(solid_image(4, 4, {1, 2, 3}));
    // Bytes 6 to 9 are the logical screen's size, low byte first. The image's own descriptor comes
    // later and keeps its 4 x 4.
    gif[6] = static_cast<std::uint8_t>(width);
    gif[7] = static_cast<std::uint8_t>(width >> 8);
    gif[8] = static_cast<std::uint8_t>(height);
    gif[9] = static_cast<std::uint8_t>(height >> 8);
    // The global colour table has to be skipped to find where blocks begin: n in the low three
    // bits means 2^(n+1) colours of 3 bytes, so 7 gives 3 << 8 = 768 bytes. The 13 below is the
    // header and screen descriptor.
    const std::size_t table = (gif[10] & 0x80) != 0 ? std::size_t{3} << ((gif[10] & 0x07) + 1) : 0;
    Bytes extension{0x21, 0xFE};
    // Comment data goes in sub-blocks of at most 255 bytes, each led by its length: 300 bytes
    // become blocks of 255 and 45. The zero length after the loop ends the extension.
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
    // Patched before the comments go in, so the search for the frame header runs over the short
    // file and not over the padding.
    jpeg = jpeg_frame_claiming(std::move(jpeg), width, height);
    Bytes comments;
    for (std::size_t left = padding; left > 0;) {
        // A segment's 16-bit length counts its own two bytes, so a body holds at most 65535 - 2 =
        // 65533 bytes.
        const std::size_t body = std::min<std::size_t>(left, 65533);
        comments.insert(comments.end(), {0xFF, 0xFE, static_cast<std::uint8_t>((body + 2) >> 8),
                                         static_cast<std::uint8_t>(body + 2)});
        comments.resize(comments.size() + body, 'c');
        left -= body;
    }
    // The first two bytes are the start-of-image marker, which must stay in front.
    jpeg.insert(jpeg.begin() + 2, comments.begin(), comments.end());
    return jpeg;
}


// A progressive greyscale JPEG of `scans` scans: the DC coefficients in one,
// then the AC coefficients band by band, the last bands refined by
// successive approximation when more scans are asked for than coefficients.
Bytes many_scan_jpeg(int scans) {
    const auto image = photo_like_image(64, 64);
    std::vector<std::uint8_t> grey(64 * 64);
    // The red sample of each RGB pixel serves as the grey level.
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = image.samples[3 * i];
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    // One DC scan and 63 AC scans make 64. Each further scan comes from sending one of the lowest
    // coefficients in two steps: for 65 scans, coefficient 1 goes first without its lowest bit (Al
    // 1), then that bit alone (Ah 1, Al 0). With fewer than 64 scans the highest coefficients are
    // not sent.
    const int refinements = std::max(0, scans - 64);
    for (int k = 1; k <= 63 && static_cast<int>(script.size()) < scans - refinements; ++k) {
        const bool refined = k <= refinements;
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, refined ? 1 : 0});
    }
    for (int k = 1; k <= refinements; ++k) script.push_back({1, {0, 0, 0, 0}, k, k, 1, 0});
    // Catches fewer than one scan. More than 127 would need a refinement of coefficient 64, which
    // does not exist, and libjpeg refuses that script.
    if (static_cast<int>(script.size()) != scans) fail("the scan script is not of the scans asked for");

    JpegError err;
    jpeg_compress_struct cinfo{};
    cinfo.err = jpeg_std_error(&err.pub);
    // libjpeg's own handler would end the process, and a handler must not return, so this one
    // jumps back to the setjmp below.
    err.pub.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Set before the first library call that can raise an error. The exception is thrown only
    // here, after the jump has left libjpeg's C frames.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(out);
        fail("libjpeg refused the scan script");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 64;
    cinfo.image_height = 64;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // The script goes in after jpeg_set_defaults, which clears it; libjpeg checks it when
    // compression starts.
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

// An `mdat` box of `size` zero bytes appended: data no item refers to.
Bytes with_unreferenced_mdat(Bytes file, std::uint32_t size) {
    // The big-endian box size includes its own 8-byte header, so `size` must stay below 2^32 - 8.
    const std::uint32_t box = size + 8;
    for (int i = 3; i >= 0; --i) file.push_back(static_cast<std::uint8_t>(box >> (8 * i)));
    file.insert(file.end(), {'m', 'd', 'a', 't'});
    file.resize(file.size() + size, 0);
    return file;
}

Bytes jpeg_with_icc_segments(Bytes jpeg, std::size_t count) {
    Bytes segments;
    segments.reserve(count * 18);
    for (std::size_t i = 0; i < count; ++i) {
        // The length 0x11 is 17: its own 2 bytes, the 12 of the name with its zero, the number,
        // the count and one profile byte. Numbers run from 1 to 255 and start over, so the 256th
        // segment is 1 again, while the count stays at 255.
        segments.insert(segments.end(), {0xFF, 0xE2, 0x00, 0x11, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E',
                                         0x00, static_cast<std::uint8_t>(i % 255 + 1),
                                         static_cast<std::uint8_t>(std::min<std::size_t>(count, 255)), 0x42});
    }
    jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
    return jpeg;
}

// The whole table is built in memory at each call. Some entries stand on both sides of a limit,
// such as 65 scans refused and 64 decoded, so a change to a limit shows up here.
std::vector<HostileImage> hostile_images() {
    const std::string budget = "more than the";
    using Kind = PngText::Kind;
    // One letter repeated deflates to very little, so 400 copies of the chunk stay a small file
    // while they stand for 400 x 7,999,000 bytes, about 3.2 GB.
    const std::string text(kInflatedChunk, 'a');
    PngChunks compressed_text;
    compressed_text.texts = {{"Comment", text, Kind::Compressed}};
    PngChunks compressed_international_text;
    compressed_international_text.texts = {{"Comment", text, Kind::InternationalCompressed}};
    PngChunks profile;
    profile.icc_profile = icc_profile(false, kInflatedChunk);
    return {
        {"solid lossless webp of 16383 x 16383", image_regression("webp_lossless_solid_16383x16383_in_8480_bytes"), budget},
        {"the same padded with 32 MiB of an unknown chunk",
         webp_padded(image_regression("webp_lossless_solid_16383x16383_in_8480_bytes"), 32 * kMiB), budget},
        {"webp animation of one 4 x 4 frame on a canvas of 9000 x 9000", webp_animation_on_canvas(9000, 9000, 4096),
         budget},
        {"white g4 tiff of 16384 x 16384", image_regression("tiff_g4_white_16384x16384_in_2185_bytes"), budget},
        {"the same with 16 MiB of trailing bytes",
         [] {
             Bytes tiff = image_regression("tiff_g4_white_16384x16384_in_2185_bytes");
             tiff.resize(tiff.size() + 16 * kMiB, 0);
             return tiff;
         }(),
         budget},
        {"zstd tiff of junk declaring 16384 x 16384 rgba", image_regression("tiff_zstd_junk_16384x16384_rgba_in_4608_bytes"),
         budget},
        {"gif of 4 x 4 on a screen of 16384 x 16384 after a 16 MiB comment", gif_on_screen(16384, 16384, 16 * kMiB),
         budget},
        {"progressive grey jpeg declaring 16384 x 16384 after 12 MiB of comments",
         jpeg_padded_claiming(
             progressive_jpeg_file(solid_image(16, 16, {9, 9, 9}, PixelLayout::Gray)),
             16384, 16384, 12 * kMiB),
         budget},
        {"progressive jpeg of 65 scans", many_scan_jpeg(65), "more than 64 scans"},
        {"progressive jpeg of 64 scans", many_scan_jpeg(64), ""},
        {"webp animation of one 4 x 4 frame on a canvas of 64 x 64", webp_animation_on_canvas(64, 64, 0), ""},
        {"1 x 1 png of 10 zTXt chunks of 8 MB each", image_regression("png_1x1_with_10_ztxt_chunks_inflating_to_8_mb_each"),
         ""},
        {"1 x 1 png of 400 zTXt chunks of 8 MB each",
         png_of_repeated_chunk(compressed_text, "zTXt", 400), ""},
        {"1 x 1 png of 400 compressed iTXt chunks of 8 MB each",
         png_of_repeated_chunk(compressed_international_text, "iTXt", 400), ""},
        {"1 x 1 png of 400 iCCP chunks of an 8 MB profile",
         png_of_repeated_chunk(profile, "iCCP", 400), ""},
        {"lossless webp of 1024 x 1024 naming 65,536 prefix-code groups",
         webp_lossless_with_groups(1024, 1024, 2, 65536), budget},
        {"lossless webp of 1024 x 1024 naming 1000 prefix-code groups",
         webp_lossless_with_groups(1024, 1024, 2, 1000, 11), ""},
        {"lossless webp photo of 1024 x 1024", webp_file(photo_like_image(1024, 1024, 4)),
         ""},
        {"heic grid of 2500 tiles of 16 x 16", image_regression("heic_grid_of_2500_tiles_of_16x16"),
         "a grid of 2500 tiles"},
        {"flat avif of 16384 x 16384", image_regression("avif_flat_16384x16384_in_3_kb"), "too large for a file of"},
        {"the same after a 36 MiB mdat no item refers to",
         with_unreferenced_mdat(image_regression("avif_flat_16384x16384_in_3_kb"), static_cast<std::uint32_t>(36 * kMiB)), "more than the"},
        {"heic of 64 x 64 with 19000 thumbnails", image_regression("heic_64x64_with_19000_thumbnails"),
         "19001 items, more than the"},
    };
}

}  // namespace vantro_test
