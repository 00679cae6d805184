/*
 * Paints test rasters by formula and writes them as JPEG, PNG, WebP, GIF, BMP, TIFF or HEIF files
 * in memory, partly through the formats' libraries and partly byte by byte. Several writers read
 * pixels through rgb_at, which reduces a raster to 8-bit RGB, while others hand its rows over as
 * they are and so depend on its layout. EXIF blocks come from build_exif and are embedded by the
 * file writers. HEIF has a second path: heif_coded_image takes the coded picture out of an encoded
 * file, and heif_assemble wraps such data in boxes of the test's choosing. Most failures throw
 * through fail(), while a HEIF encoder that is not there gives an empty optional.
 */
#include "tests/support/image_fixtures.hpp"

#include "core/image_utils/codec.hpp"
#include "core/image_utils/heif_boxes.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

namespace vantro_test {

using vantro_core::image_utils::PixelLayout;
using vantro_core::image_utils::SampleDepth;

namespace {

// The byte order is chosen per call, since EXIF comes in both: 0x0112 is written 01 12 when `be`
// is set, else 12 01.
void put16(Bytes& out, std::uint16_t v, bool be) {
    if (be) {
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v));
    } else {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
}
void put32(Bytes& out, std::uint32_t v, bool be) {
    if (be) {
        put16(out, static_cast<std::uint16_t>(v >> 16), true);
        put16(out, static_cast<std::uint16_t>(v), true);
    } else {
        put16(out, static_cast<std::uint16_t>(v), false);
        put16(out, static_cast<std::uint16_t>(v >> 16), false);
    }
}
void put32_le(Bytes& out, std::uint32_t v) { put32(out, v, false); }

// How many bytes of an EXIF value are turned round together when its byte order changes. A
// rational is two 4-byte numbers, each turned on its own; types not listed are single bytes and
// keep their order.
std::size_t unit_size(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: case 5: case 10: return 4;  // rationals swap per 4-byte half
        case 12: return 8;
        default: return 1;
    }
}

// Entries hold their values in little-endian order, as exif_short and exif_long make them, so only
// a big-endian block needs work. A LONG of 8 goes from 08 00 00 00 to 00 00 00 08; leftover bytes
// shorter than a unit stay as they are.
Bytes value_in_order(const ExifEntry& e, bool be) {
    if (!be) return e.value;
    Bytes out = e.value;
    const std::size_t unit = unit_size(e.type);
    for (std::size_t i = 0; i + unit <= out.size(); i += unit) std::reverse(out.begin() + i, out.begin() + i + unit);
    return out;
}

// The exact number of bytes write_ifd will append: 2 for the count, 12 an entry, 4 for the next
// offset, and each value over 4 bytes rounded up to even. One entry with a 5-byte value takes 2 +
// 12 + 4 + 6 = 24. build_exif places the directories by this sum, so the two functions must change
// together.
std::size_t ifd_size(const std::vector<ExifEntry>& entries) {
    std::size_t size = 2 + 12 * entries.size() + 4;
    for (const auto& e : entries) {
        if (e.value.size() > 4) size += e.value.size() + (e.value.size() & 1);
    }
    return size;
}

void write_ifd(Bytes& out, std::vector<ExifEntry> entries, std::uint32_t next, bool be) {
    // TIFF wants the entries of a directory in ascending order of tag; sorting the copy lets
    // callers list them in any order.
    std::ranges::sort(entries, {}, &ExifEntry::tag);
    const std::size_t start = out.size();
    // Values too long for their entry go behind the table, and this is where that area begins.
    // Offsets count from the start of `out`, so `out` must hold the TIFF header first and nothing
    // before it.
    std::size_t data_at = start + 2 + 12 * entries.size() + 4;
    Bytes data;
    put16(out, static_cast<std::uint16_t>(entries.size()), be);
    for (const auto& e : entries) {
        put16(out, e.tag, be);
        put16(out, e.type, be);
        put32(out, e.count, be);
        Bytes value = value_in_order(e, be);
        // A value of up to 4 bytes sits in the entry itself, at the front of the field and filled
        // with zeros; a longer one is replaced by its offset.
        if (value.size() <= 4) {
            value.resize(4, 0);
            out.insert(out.end(), value.begin(), value.end());
        } else {
            put32(out, static_cast<std::uint32_t>(data_at + data.size()), be);
            data.insert(data.end(), value.begin(), value.end());
            // Keeps the next value at an even offset; ifd_size counts this byte too.
            if (value.size() & 1) data.push_back(0);
        }
    }
    put32(out, next, be);
    out.insert(out.end(), data.begin(), data.end());
}

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("image fixture: " + what); }

}  // namespace

// The count of an ASCII value includes its closing zero: "abc" has a count of 4.
ExifEntry exif_ascii(std::uint16_t tag, const std::string& text) {
    Bytes value(text.begin(), text.end());
    value.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}
ExifEntry exif_byte(std::uint16_t tag, std::uint8_t value) { return {tag, 1, 1, {value}}; }
ExifEntry exif_short(std::uint16_t tag, std::uint16_t value) {
    Bytes v;
    put16(v, value, false);
    return {tag, 3, 1, v};
}
ExifEntry exif_long(std::uint16_t tag, std::uint32_t value) {
    Bytes v;
    put32(v, value, false);
    return {tag, 4, 1, v};
}
// Bytes of type 7 get no closing zero, so the count is the length of the text given.
ExifEntry exif_undefined(std::uint16_t tag, const std::string& bytes) {
    return {tag, 7, static_cast<std::uint32_t>(bytes.size()), Bytes(bytes.begin(), bytes.end())};
}

// Lays the directories out behind the 8-byte header in a fixed order: IFD0, its Exif directory,
// IFD1, its Exif directory. All offsets are computed first and the directories written afterwards,
// since each pointer names a place further on.
Bytes build_exif(const ExifFields& fields) {
    const bool be = fields.big_endian;
    auto ifd0 = fields.ifd0;
    auto ifd1 = fields.ifd1;
    // The pointer entry goes in with a value of 0 before the sizes are taken, so that ifd_size
    // counts its 12 bytes. Its real value, set below, has the same length.
    if (!fields.ifd0_exif.empty()) ifd0.push_back(exif_long(0x8769, 0));
    if (!fields.ifd1_exif.empty()) ifd1.push_back(exif_long(0x8769, 0));
    const std::uint32_t at0 = 8;
    // With one SHORT in IFD0 and no Exif directory, IFD0 takes 2 + 12 + 4 = 18 bytes and the next
    // directory starts at 26. An empty directory adds nothing, so the one after it takes its
    // place.
    const std::uint32_t at_exif0 = at0 + static_cast<std::uint32_t>(ifd_size(ifd0));
    const std::uint32_t at1 =
        at_exif0 + static_cast<std::uint32_t>(fields.ifd0_exif.empty() ? 0 : ifd_size(fields.ifd0_exif));
    const std::uint32_t at_exif1 = at1 + static_cast<std::uint32_t>(ifd1.empty() ? 0 : ifd_size(ifd1));
    // Replaces every entry with this tag, including one that the caller put into ifd0.
    for (auto& e : ifd0) {
        if (e.tag == 0x8769) e = exif_long(0x8769, at_exif0);
    }
    for (auto& e : ifd1) {
        if (e.tag == 0x8769) e = exif_long(0x8769, at_exif1);
    }
    Bytes out;
    if (be) {
        out = {'M', 'M', 0, 42};
    } else {
        out = {'I', 'I', 42, 0};
    }
    put32(out, at0, be);
    // The last field of IFD0 leads to IFD1, or is 0 to end the chain. The writes from here on must
    // keep the order in which the offsets were added up.
    write_ifd(out, ifd0, ifd1.empty() ? 0 : at1, be);
    if (!fields.ifd0_exif.empty()) write_ifd(out, fields.ifd0_exif, 0, be);
    if (!ifd1.empty()) write_ifd(out, ifd1, 0, be);
    if (!fields.ifd1_exif.empty()) write_ifd(out, fields.ifd1_exif, 0, be);
    return out;
}

Image quadrant_image(std::uint32_t width, std::uint32_t height) {
    Image image = Image::blank(width, height, PixelLayout::Rgb);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // With an odd side the middle column or row belongs to the right or bottom half: of 5
            // columns, 0 and 1 are left and 2 to 4 right.
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            const auto& c = bottom ? (right ? kYellow : kBlue) : (right ? kGreen : kRed);
            std::memcpy(image.row(y) + 3 * x, c.data(), 3);
        }
    }
    return image;
}

// Smooth waves of colour with some grain on top. The noise starts from a fixed seed, so the same
// arguments give the same picture each time.
Image photo_like_image(std::uint32_t width, std::uint32_t height, int grain_levels) {
    Image image = Image::blank(width, height, PixelLayout::Rgb);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        for (std::uint32_t x = 0; x < width; ++x) {
            // A linear congruential step that relies on unsigned wrap-around. The grain is taken
            // from bit 16 up, since the low bits of such a generator repeat after few steps. With
            // 4 grain levels the remainder of 9, less 4, gives -4 to 4, the same for all three
            // channels of a pixel.
            noise = noise * 1103515245u + 12345u;
            const int grain = grain_levels == 0 ? 0
                                                : static_cast<int>((noise >> 16) % (2 * grain_levels + 1)) - grain_levels;
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            const int r = static_cast<int>(128 + 100 * std::sin(fx * 9.0 + fy * 3.0)) + grain;
            const int g = static_cast<int>(128 + 100 * std::cos(fy * 7.0 - fx * 2.0)) + grain;
            const int b = static_cast<int>(128 + 90 * std::sin((fx + fy) * 13.0)) + grain;
            // The waves stay within 28 to 228, but a large grain can leave the range of a byte, so
            // the sum is clamped and not wrapped.
            row[3 * x] = static_cast<std::uint8_t>(std::clamp(r, 0, 255));
            row[3 * x + 1] = static_cast<std::uint8_t>(std::clamp(g, 0, 255));
            row[3 * x + 2] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
    }
    return image;
}

Image sky_image(std::uint32_t width, std::uint32_t height, int grain_levels) {
    // The raster starts unset, which is fine here because the loops write every sample.
    Image image = Image::unset(width, height, PixelLayout::Rgb);
    std::uint32_t noise = 54321;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = image.row(y);
        const double fy = static_cast<double>(y) / height;
        // The colour depends on the row alone, from 60, 110, 200 at the top towards 200, 220, 250
        // at the bottom.
        const int base[] = {static_cast<int>(60 + 140 * fy), static_cast<int>(110 + 110 * fy), static_cast<int>(200 + 50 * fy)};
        for (std::uint32_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                // One step of noise for each sample, so the channels differ in grain, unlike in
                // photo_like_image.
                noise = noise * 1103515245u + 12345u;
                const int grain = static_cast<int>((noise >> 16) % (2 * grain_levels + 1)) - grain_levels;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain, 0, 255));
            }
        }
    }
    return image;
}

// Fills the raster with one pixel in the order of its layout. The grey layouts take only the first
// of the three values, and alpha counts only where the layout has it.
Image solid_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb, PixelLayout layout,
                  SampleDepth depth, std::uint8_t alpha) {
    Image image = Image::blank(width, height, layout, depth);
    std::vector<std::uint16_t> px;
    switch (layout) {
        case PixelLayout::Gray: px = {rgb[0]}; break;
        case PixelLayout::GrayAlpha: px = {rgb[0], alpha}; break;
        case PixelLayout::Rgb: px = {rgb[0], rgb[1], rgb[2]}; break;
        case PixelLayout::Rgba: px = {rgb[0], rgb[1], rgb[2], alpha}; break;
    }
    const std::size_t bps = image.bytes_per_sample();
    for (std::size_t p = 0; p < static_cast<std::size_t>(width) * height; ++p) {
        for (std::size_t c = 0; c < px.size(); ++c) {
            std::uint8_t* at = image.samples.data() + (p * px.size() + c) * bps;
            if (bps == 1) {
                *at = static_cast<std::uint8_t>(px[c]);
            } else {
                // 257 stretches 8 bits evenly over 16: 255 becomes 65535 and 0x12 becomes 0x1212,
                // whose high byte is what rgb_at gives back.
                const std::uint16_t v = static_cast<std::uint16_t>(px[c] * 257);
                std::memcpy(at, &v, 2);
            }
        }
    }
    return image;
}

// Reads one pixel of any layout as 8-bit RGB: grey is repeated three times and alpha is dropped.
// The position is not checked, so x and y must lie inside the image.
std::array<std::uint8_t, 3> rgb_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const Image& img = image;
    const std::size_t bps = img.bytes_per_sample();
    const std::uint8_t* px = img.row(y) + img.bytes_per_pixel() * x;
    auto sample = [&](std::size_t c) -> std::uint8_t {
        if (bps == 1) return px[c];
        std::uint16_t v;
        // Copied and not read through a cast pointer, since the sample bytes need not be aligned
        // for a 16-bit read.
        std::memcpy(&v, px + 2 * c, 2);
        return static_cast<std::uint8_t>(v >> 8);
    };
    if (img.layout == PixelLayout::Gray || img.layout == PixelLayout::GrayAlpha) {
        return {sample(0), sample(0), sample(0)};
    }
    return {sample(0), sample(1), sample(2)};
}

// Compares channel by channel, the tolerance included: 0 asks for equal colours, and one channel
// too far off is enough to fail.
bool colour_near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
    }
    return true;
}

Bytes jpeg_file(const Image& image, const Bytes& exif, int quality) {
    auto encoded = vantro_core::image_utils::encode_jpeg(image, quality);
    if (!encoded) fail(encoded.error().message);
    Bytes jpeg = std::move(*encoded);
    if (exif.empty()) return jpeg;
    Bytes segment{0xFF, 0xE1};
    // The 16-bit segment length counts itself (2), the "Exif" prefix with its two zeros (6) and
    // the block, so `exif` may hold at most 65535 - 8 = 65527 bytes.
    const std::size_t length = 2 + 6 + exif.size();
    segment.push_back(static_cast<std::uint8_t>(length >> 8));
    segment.push_back(static_cast<std::uint8_t>(length));
    const char prefix[] = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), prefix, prefix + 6);
    segment.insert(segment.end(), exif.begin(), exif.end());
    // Goes right behind the two-byte start marker, in front of whatever segments the encoder
    // wrote.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

Bytes progressive_jpeg_file(const Image& image) {
    JpegChoices choices;
    choices.progressive = true;
    choices.colour = image.layout == PixelLayout::Gray ? JpegColour::Grey : JpegColour::Rgb;
    return libjpeg_file(image, choices);
}

// Drives libjpeg directly for choices that jpeg_file does not offer: progressive scans, luma
// sampling and CMYK. Pixels come through rgb_at, so the raster may have any layout.
Bytes libjpeg_file(const Image& image, const JpegChoices& choices) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // exits on error: the input is always valid here
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    const int components = choices.colour == JpegColour::Grey ? 1 : choices.colour == JpegColour::Cmyk ? 4 : 3;
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    cinfo.input_components = components;
    cinfo.in_color_space = choices.colour == JpegColour::Grey   ? JCS_GRAYSCALE
                           : choices.colour == JpegColour::Cmyk ? JCS_CMYK
                                                                : JCS_RGB;
    // Needs the input colour space, set just above, and resets the other settings, so quality,
    // progression and sampling must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, choices.quality, TRUE);
    if (choices.progressive) jpeg_simple_progression(&cinfo);
    if (choices.colour == JpegColour::Rgb) {
        // Only the luma factors are set and the chroma keeps its default of 1 x 1, so luma 2 x 2
        // gives 4:2:0 and 1 x 1 gives 4:4:4.
        cinfo.comp_info[0].h_samp_factor = choices.luma_h;
        cinfo.comp_info[0].v_samp_factor = choices.luma_v;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * components);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = rgb_at(image, x, y);
            std::uint8_t* px = row.data() + static_cast<std::size_t>(x) * components;
            if (choices.colour == JpegColour::Grey) {
                // Weights of 3, 6 and 1 tenths in whole numbers: white stays 255, and 255, 0, 0
                // becomes 765 / 10 = 76.
                px[0] = static_cast<std::uint8_t>((c[0] * 3 + c[1] * 6 + c[2]) / 10);
            } else if (choices.colour == JpegColour::Cmyk) {
                // 255 - C, M, Y, K.
                const std::uint8_t light = std::max({c[0], c[1], c[2]});
                // The samples are stored inverted, with the brightest channel as the inverted
                // black. The colour 200, 100, 50 has a light of 200 and is written as 255, 155,
                // 105, 200.
                for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(255 - (light - c[i]));
                px[3] = light;
            } else {
                std::memcpy(px, c.data(), 3);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer was allocated by libjpeg with malloc, so it is copied and then released with
    // free.
    Bytes jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

namespace {

// libpng calls this for each piece of output; the pointer it hands back is the Bytes given to
// png_set_write_fn.
void png_write_to_vector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
void png_no_flush(png_structp) {}
// libpng requires that its error handler does not return; fail() leaves it by throwing.
void png_fail(png_structp, png_const_charp message) { fail(std::string("PNG write: ") + message); }

}  // namespace

namespace {

// Both png_file overloads end here. Everything is first set on `info`, because png_write_info then
// writes the chunks that stand in front of the image data; a chunk set later would need another
// call to write it.
Bytes png_written(const Image& image, const Bytes& exif, const PngChunks& chunks) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_write_to_vector, png_no_flush);
    png_set_compression_level(png, 1);
    int colour = PNG_COLOR_TYPE_RGB;
    switch (image.layout) {
        case PixelLayout::Gray: colour = PNG_COLOR_TYPE_GRAY; break;
        case PixelLayout::GrayAlpha: colour = PNG_COLOR_TYPE_GRAY_ALPHA; break;
        case PixelLayout::Rgb: colour = PNG_COLOR_TYPE_RGB; break;
        case PixelLayout::Rgba: colour = PNG_COLOR_TYPE_RGBA; break;
    }
    const int depth = image.depth == SampleDepth::Eight ? 8 : 16;
    png_set_IHDR(png, info, image.width, image.height, depth, colour, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!exif.empty()) {
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    }
    std::vector<png_text> texts(chunks.texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const PngText& t = chunks.texts[i];
        png_text& text = texts[i];
        text = {};
        switch (t.kind) {
            case PngText::Kind::Plain: text.compression = PNG_TEXT_COMPRESSION_NONE; break;
            case PngText::Kind::Compressed: text.compression = PNG_TEXT_COMPRESSION_zTXt; break;
            case PngText::Kind::International: text.compression = PNG_ITXT_COMPRESSION_NONE; break;
            case PngText::Kind::InternationalCompressed: text.compression = PNG_ITXT_COMPRESSION_zTXt; break;
        }
        // These pointers borrow the caller's strings, and libpng's fields are not const, hence the
        // casts.
        text.key = const_cast<char*>(t.keyword.c_str());
        text.text = const_cast<char*>(t.text.c_str());
        text.text_length = t.text.size();
        // For the international kinds libpng takes the length from a field of its own and expects
        // the ordinary one to be 0; the language fields go only with these kinds.
        if (t.kind == PngText::Kind::International || t.kind == PngText::Kind::InternationalCompressed) {
            text.itxt_length = t.text.size();
            text.text_length = 0;
            text.lang = const_cast<char*>("en");
            text.lang_key = const_cast<char*>("");
        }
    }
    if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
    if (!chunks.icc_profile.empty()) {
        png_set_iCCP(png, info, "profile", PNG_COMPRESSION_TYPE_BASE, chunks.icc_profile.data(),
                     static_cast<png_uint_32>(chunks.icc_profile.size()));
    }
    // Both the RGB and the grey fields are filled, and libpng writes those that fit the colour
    // type, so a grey image takes its transparent level from the first value.
    if (chunks.transparent) {
        png_color_16 transparent{};
        transparent.red = (*chunks.transparent)[0];
        transparent.green = (*chunks.transparent)[1];
        transparent.blue = (*chunks.transparent)[2];
        transparent.gray = (*chunks.transparent)[0];
        png_set_tRNS(png, info, nullptr, 0, &transparent);
    }
    std::vector<png_sPLT_entry> entries(static_cast<std::size_t>(chunks.palette_entries));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Gives the entries distinct colours: entry 2 has a level of 74, so it is 74, 181, 74,
        // opaque, with a frequency of 2.
        const auto level = static_cast<png_uint_16>(i * 37);
        entries[i] = {level, static_cast<png_uint_16>(255 - level), level, 255, static_cast<png_uint_16>(i)};
    }
    png_sPLT_t suggested{const_cast<char*>("suggested"), 8, entries.data(), static_cast<png_int_32>(entries.size())};
    if (!entries.empty()) png_set_sPLT(png, info, &suggested, 1);
    png_write_info(png, info);
    // PNG stores 16-bit samples high byte first, while the raster holds them in the machine's
    // order, little-endian here. The swap acts on rows, so it is asked for before the first one.
    if (depth == 16) png_set_swap(png);
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.row(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace

Bytes png_file(const Image& image, const Bytes& exif) { return png_written(image, exif, {}); }

Bytes png_file(const Image& image, const PngChunks& chunks) { return png_written(image, {}, chunks); }

// Makes the smallest thing that reads as a profile, a 128-byte header and a 4-byte tag count of 0,
// and fills the rest with zeros up to `size`. That explains the minimum of 132, and why a profile
// of many megabytes compresses to little.
Bytes icc_profile(bool grey, std::size_t size) {
    if (size < 132) fail("an ICC profile holds at least 132 bytes");
    Bytes profile(size, 0);
    const auto put_be32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    const auto put_text = [&](std::size_t at, const char* text) { std::memcpy(profile.data() + at, text, 4); };
    // The header declares the full length, so the zeros after the tag count belong to the profile.
    put_be32(0, static_cast<std::uint32_t>(size));
    put_be32(8, 0x02100000);  // version 2.1
    put_text(12, "mntr");
    put_text(16, grey ? "GRAY" : "RGB ");
    put_text(20, "XYZ ");
    put_text(36, "acsp");
    // ICC numbers here have 16 bits after the point: 0xF6D6 / 65536 is about 0.9642.
    put_be32(68, 0x0000F6D6);  // the D50 illuminant
    put_be32(72, 0x00010000);
    put_be32(76, 0x0000D32D);
    return profile;  // a tag count of 0 at 128
}

Bytes png_chunk_repeated(const Bytes& png, const char* type, std::size_t copies) {
    // Chunks start after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the data
    // and a 4-byte checksum, so the next one lies 12 + length further on.
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        const std::size_t end = at + 12 + length;
        // A chunk that runs past the end stops the search, which then fails as if the type were
        // absent.
        if (end > png.size()) break;
        // Only the first chunk of the type is repeated, and its copies follow one another in its
        // place. The checksum covers just the chunk's type and data, so the copied one stays
        // right. With 0 copies the chunk is left out.
        if (std::memcmp(png.data() + at + 4, type, 4) == 0) {
            Bytes out(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(at));
            out.reserve(png.size() + (copies - 1) * (end - at));
            for (std::size_t i = 0; i < copies; ++i) {
                out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                           png.begin() + static_cast<std::ptrdiff_t>(end));
            }
            out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(end), png.end());
            return out;
        }
        at = end;
    }
    fail(std::string("no ") + type + " chunk in the PNG");
}

namespace {

// Bits from each byte's lowest up, as VP8L reads them.
struct Vp8lWriter {
    Bytes out;
    // Counts all bits written so far; its remainder by 8 is the next free place in the last byte.
    std::uint64_t bits = 0;
    void put(std::uint32_t value, int count) {
        // Puts the lowest bit of the value first and opens a new byte whenever the last is full:
        // 101 in 3 bits on an empty writer gives the byte 0x05.
        for (int i = 0; i < count; ++i, ++bits) {
            if (bits % 8 == 0) out.push_back(0);
            out.back() = static_cast<std::uint8_t>(out.back() | ((value >> i) & 1u) << (bits % 8));
        }
    }
    // A prefix code's bits go first to last.
    void put_code(std::uint32_t code, int length) {
        // The reverse of put(): the code 10 of length 2 is written as a 1 and then a 0, the order
        // in which a decoder walks the prefix tree.
        for (int i = length - 1; i >= 0; --i) put((code >> i) & 1u, 1);
    }
    // A code of one symbol, 0: no bits a symbol.
    void single_symbol_code() { put(0b0001, 4); }  // simple, one symbol, 1-bit symbol, 0
    // The first 256 symbols of `alphabet` at 8 bits each: a symbol's code is its value.
    void byte_code(int alphabet) {
        // A 0 bit announces a full code, whose symbol lengths are themselves coded with a small
        // prefix code.
        put(0, 1);
        put(12 - 4, 4);  // lengths of the code-length code up to symbol 8 in its order
        constexpr std::array<int, 12> order{17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8};
        // Only the lengths 0 and 8 are used. Each gets a 1-bit code, and canonical numbering makes
        // that 0 for the length 0 and 1 for the length 8.
        for (const int symbol : order) put(symbol == 0 || symbol == 8 ? 1 : 0, 3);
        put(0, 1);  // every symbol's length follows
        // One bit a symbol, then: 1 for the first 256 and 0 for the rest of the alphabet. 256
        // codes of 8 bits fill the code space exactly, so a symbol's code equals its value.
        for (int symbol = 0; symbol < alphabet; ++symbol) put_code(symbol < 256 ? 1 : 0, 1);  // 8, else 0
    }
};

}  // namespace

// Writes a lossless WebP bit by bit whose entropy image names `groups` sets of five prefix codes.
// Each set has codes of one symbol only, so the pixels themselves need no bits and the file is
// little more than the entropy image and the codes. `groups` must be at least 1 and at most the
// number of blocks, so that the highest number is named, and a group number has to fit in 16 bits.
Bytes webp_lossless_with_groups(std::uint32_t width, std::uint32_t height, std::uint32_t block_bits,
                                std::uint32_t groups, std::uint32_t cache_bits) {
    Vp8lWriter w;
    w.put(0x2f, 8);
    // Sides are stored less one in 14 bits, so they run from 1 to 16384.
    w.put(width - 1, 14);
    w.put(height - 1, 14);
    w.put(0, 1);  // no alpha
    w.put(0, 3);  // version
    w.put(0, 1);  // no transform
    if (cache_bits > 0) {
        w.put(1, 1);
        w.put(cache_bits, 4);
    } else {
        w.put(0, 1);
    }
    w.put(1, 1);  // an entropy image
    // Stored less 2 in three bits, so block_bits runs from 2 to 9.
    w.put(block_bits - 2, 3);
    // Rounded up, so a partial block at the edge counts: with 1024 pixels and block_bits 2 it is
    // (1024 + 3) >> 2 = 256 blocks a side, 65,536 in all.
    const std::uint32_t blocks_x = (width + (1u << block_bits) - 1) >> block_bits;
    const std::uint32_t blocks_y = (height + (1u << block_bits) - 1) >> block_bits;
    w.put(0, 1);  // its own colour cache: none
    w.byte_code(256 + 24);  // green
    w.byte_code(256);       // red
    w.single_symbol_code();  // blue
    w.single_symbol_code();  // alpha
    w.single_symbol_code();  // distance
    for (std::uint32_t i = 0; i < blocks_x * blocks_y; ++i) {
        // The blocks take the groups in turn, so every group is named once there are at least as
        // many blocks as groups. A decoder learns the number of groups from the highest one named.
        const std::uint32_t group = i % groups;
        // The low byte goes into green and the high byte into red: group 999, 0x03E7, is written
        // as E7 and 03. The other channels cost no bits.
        w.put_code(group & 0xff, 8);
        w.put_code(group >> 8, 8);
    }
    // The codes follow the entropy image in the order of the group numbers, five for each: green,
    // red, blue, alpha and distance.
    for (std::uint32_t g = 0; g < groups; ++g) {
        for (int code = 0; code < 5; ++code) w.single_symbol_code();
    }
    w.out.resize(w.out.size() + 8, 0);  // the pixels take no bits; libwebp reads ahead
    Bytes file{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    put32_le(file, static_cast<std::uint32_t>(w.out.size()));
    file.insert(file.end(), w.out.begin(), w.out.end());
    // The pad byte comes after the chunk size is written, which leaves it out, but before the RIFF
    // size is taken, which counts it.
    if (w.out.size() & 1) file.push_back(0);
    const auto riff = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return file;
}

// Encodes without loss. The samples go to libwebp as they lie in memory, so the raster must be
// 8-bit RGB or RGBA; any layout but RGBA is read as RGB.
Bytes webp_file(const Image& image, const Bytes& exif) {
    std::uint8_t* encoded = nullptr;
    const bool alpha = image.layout == PixelLayout::Rgba;
    const int stride = static_cast<int>(image.row_bytes());
    const std::size_t size =
        alpha ? WebPEncodeLosslessRGBA(image.samples.data(), static_cast<int>(image.width),
                                       static_cast<int>(image.height), stride, &encoded)
              : WebPEncodeLosslessRGB(image.samples.data(), static_cast<int>(image.width),
                                      static_cast<int>(image.height), stride, &encoded);
    if (size == 0) fail("WebP encode");
    Bytes simple(encoded, encoded + size);
    WebPFree(encoded);
    // The simple form has no place for metadata. With EXIF the image chunk is moved into the
    // extended form, which starts with a VP8X chunk.
    if (exif.empty()) return simple;

    // `body` begins at "WEBP", just where the RIFF size starts to count, so its length is that
    // size.
    Bytes body{'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put32_le(body, 10);
    // 0x08 announces the EXIF chunk and 0x10 alpha; the chunk below must agree with the first.
    body.push_back(static_cast<std::uint8_t>(0x08 | (alpha ? 0x10 : 0)));
    body.insert(body.end(), {0, 0, 0});
    for (const std::uint32_t side : {image.width - 1, image.height - 1}) {
        body.push_back(static_cast<std::uint8_t>(side));
        body.push_back(static_cast<std::uint8_t>(side >> 8));
        body.push_back(static_cast<std::uint8_t>(side >> 16));
    }
    // Skips the 12 bytes of RIFF header that the simple file starts with.
    body.insert(body.end(), simple.begin() + 12, simple.end());  // the VP8L chunk
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    put32_le(body, static_cast<std::uint32_t>(exif.size()));
    body.insert(body.end(), exif.begin(), exif.end());
    if (exif.size() & 1) body.push_back(0);
    Bytes file{'R', 'I', 'F', 'F'};
    put32_le(file, static_cast<std::uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

namespace {

// giflib passes its file object, whose UserData is the Bytes given to EGifOpen. Returning the full
// length tells it that everything was written.
int gif_write_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

}  // namespace

// Builds the palette from the image itself, numbering colours in the order they are met from the
// top left, so the colours are kept exactly. An image of more than 256 colours throws, so
// photo-like ones do not fit.
Bytes gif_file(const Image& image) {
    std::map<std::array<std::uint8_t, 3>, int> index;
    std::vector<GifPixelType> pixels;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = rgb_at(image, x, y);
            auto [it, added] = index.try_emplace(c, static_cast<int>(index.size()));
            if (index.size() > 256) fail("GIF: more than 256 colours");
            pixels.push_back(static_cast<GifPixelType>(it->second));
        }
    }
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write_to_vector, &error);
    if (gif == nullptr) fail("GIF open");
    // The table has 256 entries however few colours are used, so each pixel index fits and the
    // table takes 768 bytes.
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (const auto& [colour, i] : index) map->Colors[i] = {colour[0], colour[1], colour[2]};
    // Must come before the screen descriptor, because the version is written together with it.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, static_cast<int>(image.width), static_cast<int>(image.height), 8, 0, map) ==
            GIF_ERROR ||
        EGifPutImageDesc(gif, 0, 0, static_cast<int>(image.width), static_cast<int>(image.height), false,
                         nullptr) == GIF_ERROR) {
        fail("GIF header");
    }
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (EGifPutLine(gif, pixels.data() + static_cast<std::size_t>(y) * image.width,
                        static_cast<int>(image.width)) == GIF_ERROR) {
            fail("GIF line");
        }
    }
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
}

// Rewrites the size in the frame header and leaves the coded data alone, so the file claims a size
// that its data does not have. It takes the first baseline or progressive frame marker found byte
// by byte, so that byte pair must not occur earlier, in metadata say.
Bytes jpeg_frame_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // After the marker come a 2-byte length and 1 byte of precision, so the height lies at
            // +5 and the width at +7, high byte first: 16384 is 40 00.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    fail("JPEG: no frame header");
    return jpeg;
}

Bytes bmp_file(const Image& image) {
    // BMP rows take a multiple of 4 bytes: 5 pixels are 15 bytes, stored as 16.
    const std::uint32_t stride = (image.width * 3 + 3) / 4 * 4;
    const std::uint32_t data_size = stride * image.height;
    Bytes out{'B', 'M'};
    put32_le(out, 14 + 40 + data_size);
    put32_le(out, 0);
    put32_le(out, 14 + 40);
    put32_le(out, 40);
    put32_le(out, image.width);
    put32_le(out, image.height);
    put16(out, 1, false);
    put16(out, 24, false);
    // The rest of the 40-byte header: no compression, and size, resolution and palette counts left
    // at 0.
    for (int i = 0; i < 6; ++i) put32_le(out, 0);
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // A positive height means that the bottom row comes first.
        const std::uint32_t y = image.height - 1 - row;
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = rgb_at(image, x, y);
            // BMP keeps a pixel as blue, green, red.
            out.insert(out.end(), {c[2], c[1], c[0]});
        }
        out.resize(out.size() + (stride - image.width * 3), 0);
    }
    return out;
}

// Writes through a temporary file, which libtiff opens by name, and reads it back. mkstemp creates
// the file under a name of its own, so tests running side by side do not share one.
Bytes tiff_file(const Image& image, std::uint16_t orientation) {
    std::string path = (std::filesystem::temp_directory_path() / "vantro-fixture-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) fail("TIFF temp file");
    close(fd);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) fail("TIFF open");
    const std::uint16_t channels = static_cast<std::uint16_t>(image.channels());
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, channels);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.depth == SampleDepth::Eight ? 8 : 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    // Two or four channels mean grey or RGB with alpha, and TIFF wants the channel beyond the
    // colours declared; unassociated says that the colours are not multiplied by it.
    if (channels == 2 || channels == 4) {
        const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // 0 leaves the tag out, so a file without an orientation can be made as well.
    if (orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.row(y)), y, 0) < 0) fail("TIFF row");
    }
    // Closing writes the rest of the data and the directory, so the file can be read only after
    // it.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

namespace {

heif_compression_format compression_of(HeifKind kind) {
    return kind == HeifKind::Heic ? heif_compression_HEVC : heif_compression_AV1;
}

heif_error heif_write_to_vector(heif_context*, const void* data, size_t size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Sets the value of every Orientation entry (tag 0x0112, SHORT, count 1) in
// the little-endian EXIF data inside `file`.
void force_exif_orientation(Bytes& file, std::uint16_t value) {
    // The first 8 bytes of such an entry; the value follows at +8, so an orientation of 6 becomes
    // 06 00 there. The search runs over the whole file, not just its Exif item, and does not find
    // big-endian entries.
    const std::uint8_t entry[] = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
    for (std::size_t i = 0; i + sizeof entry + 2 <= file.size(); ++i) {
        if (std::memcmp(file.data() + i, entry, sizeof entry) == 0) {
            file[i + 8] = static_cast<std::uint8_t>(value);
            file[i + 9] = static_cast<std::uint8_t>(value >> 8);
        }
    }
}

// An encoder of `kind` at `quality` in a new context, or none.
struct HeifEncoding {
    heif_context* context = nullptr;
    heif_encoder* encoder = nullptr;
};
std::optional<HeifEncoding> heif_encoding(HeifKind kind, int quality) {
    // The caller gets both the context and the encoder to release; heif_encoded does so. When
    // there is no encoder, the context is freed here.
    HeifEncoding encoding{heif_context_alloc(), nullptr};
    if (heif_context_get_encoder_for_format(encoding.context, compression_of(kind), &encoding.encoder).code !=
        heif_error_Ok) {
        heif_context_free(encoding.context);
        return std::nullopt;
    }
    heif_encoder_set_lossy_quality(encoding.encoder, quality);
    if (kind == HeifKind::Avif) heif_encoder_set_parameter_integer(encoding.encoder, "speed", 9);
    return encoding;
}

// Encodes `raster` as the primary image with the container orientation and
// Exif block given, and writes the file; releases the encoding and the
// raster. The encoder's error when it refuses.
std::expected<Bytes, std::string> heif_encoded(HeifEncoding encoding, heif_image* raster, int container_orientation,
                                               const Bytes& exif) {
    heif_encoding_options* options = heif_encoding_options_alloc();
    // libheif numbers its orientations as EXIF does, from 1 to 8, so the number is passed on as it
    // is.
    options->image_orientation = static_cast<heif_orientation>(container_orientation);
    heif_image_handle* handle = nullptr;
    const heif_error encoded = heif_context_encode_image(encoding.context, raster, encoding.encoder, options, &handle);
    heif_encoding_options_free(options);
    // The encoder and the raster are done with once the picture is encoded, so they go before the
    // check and both outcomes release them.
    heif_encoder_release(encoding.encoder);
    heif_image_release(raster);
    if (encoded.code != heif_error_Ok) {
        heif_context_free(encoding.context);
        return std::unexpected(std::string(encoded.message));
    }
    if (!exif.empty()) {
        // Exif is attached to an image handle, so it is added after encoding and before the file
        // is written.
        heif_context_add_exif_metadata(encoding.context, handle, exif.data(), static_cast<int>(exif.size()));
    }
    heif_image_handle_release(handle);
    Bytes out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = heif_write_to_vector;
    heif_context_write(encoding.context, &writer, &out);
    heif_context_free(encoding.context);
    return out;
}

}  // namespace

bool have_heif_encoder(HeifKind kind) { return heif_have_encoder_for_format(compression_of(kind)) != 0; }

// Encodes at quality 90 from 8-bit RGB, whatever the layout of the raster. Without an encoder it
// answers nothing, but an encoder that refuses the image throws. A non-zero exif_orientation is
// written over the finished file, so the Exif can contradict the orientation in the container.
[[nodiscard]] std::optional<Bytes> heif_file(const Image& image, HeifKind kind, int container_orientation, const Bytes& exif,
                               std::uint16_t exif_orientation) {
    if (!have_heif_encoder(kind)) return std::nullopt;
    auto encoding = heif_encoding(kind, 90);
    if (!encoding) return std::nullopt;
    heif_image* raster = nullptr;
    heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB,
                      heif_chroma_interleaved_RGB, &raster);
    heif_image_add_plane(raster, heif_channel_interleaved, static_cast<int>(image.width),
                         static_cast<int>(image.height), 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raster, heif_channel_interleaved, &stride);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = rgb_at(image, x, y);
            // libheif may make rows longer than their pixels, so each row is found by the stride.
            std::memcpy(plane + static_cast<std::size_t>(stride) * y + 3 * x, c.data(), 3);
        }
    }
    auto out = heif_encoded(*encoding, raster, container_orientation, exif);
    if (!out) fail("HEIF encode: " + out.error());
    if (exif_orientation != 0) force_exif_orientation(*out, exif_orientation);
    return std::move(*out);
}

namespace {

// Appends the lowest `bytes` bytes, highest first, as HEIF boxes want them: 300 in two bytes is 01
// 2C.
void put_be(Bytes& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The size field counts the 8 bytes of size and type as well as the payload. `type` must have
// exactly four characters, which is not checked.
Bytes heif_box(std::string_view type, const Bytes& payload) {
    Bytes b;
    put_be(b, payload.size() + 8, 4);
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// A full box puts a version byte and 24 bits of flags in front of its payload.
Bytes heif_full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, const Bytes& payload) {
    Bytes body{version};
    put_be(body, flags, 3);
    body.insert(body.end(), payload.begin(), payload.end());
    return heif_box(type, body);
}

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Builds the meta box, whose item table holds absolute offsets. `data_start` is where the first
// byte of item data will lie in the file, and items with data of their own follow one another from
// there in the order of the layout, as heif_assemble writes them.
Bytes heif_meta(const HeifLayout& layout, std::uint64_t data_start) {
    Bytes hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'p', 'i', 'c', 't'});
    hdlr.resize(hdlr.size() + 13, 0);  // reserved, empty name
    Bytes pitm;
    put_be(pitm, layout.primary, 2);
    Bytes iinf;
    put_be(iinf, layout.items.size(), 2);
    // 0x44 announces offsets and lengths of 4 bytes each and 0x00 neither base offsets nor extent
    // indexes; the fields written for each item below must match.
    Bytes iloc{0x44, 0x00};
    put_be(iloc, layout.items.size(), 2);
    std::uint64_t offset = data_start;
    std::map<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>> located;
    for (const HeifItem& item : layout.items) {
        Bytes infe;
        put_be(infe, item.id, 2);
        put_be(infe, 0, 2);
        infe.insert(infe.end(), item.type.begin(), item.type.end());
        infe.push_back(0);  // empty name
        append(iinf, heif_full_box("infe", 2, 0, infe));
        put_be(iloc, item.id, 2);
        put_be(iloc, 0, 2);  // construction method 0: offsets in the file
        put_be(iloc, 0, 2);  // data reference: this file
        put_be(iloc, 1, 2);  // one extent
        // An item with `data_of` shares the bytes of an earlier item, and at() throws if that one
        // has not come yet. With data from 500 on, items of 100 and 40 bytes lie at 500 and 600,
        // and a third one sharing the first gets 500 and 100 again.
        const auto [at, length] = item.data_of != 0 ? located.at(item.data_of) : std::pair{offset, std::uint64_t{item.data.size()}};
        located[item.id] = {at, length};
        put_be(iloc, at, 4);
        put_be(iloc, length, 4);
        if (item.data_of == 0) offset += item.data.size();
    }
    Bytes iref;
    for (const HeifItemReference& r : layout.references) {
        Bytes ref;
        put_be(ref, r.from, 2);
        put_be(ref, r.to.size(), 2);
        for (const std::uint32_t to : r.to) put_be(ref, to, 2);
        append(iref, heif_box(r.type, ref));
    }
    Bytes ipco;
    for (const Bytes& p : layout.properties) append(ipco, p);
    // An association keeps one bit as a flag, so a one-byte index reaches 127 and a two-byte one
    // 32767. The box flag of 1 below tells readers which width was used.
    const bool wide = layout.properties.size() > 127;
    Bytes ipma;
    std::uint32_t entries = 0;
    // Items without properties get no entry, so they must be left out of the count as well.
    for (const HeifItem& item : layout.items) entries += item.properties.empty() ? 0 : 1;
    put_be(ipma, entries, 4);
    for (const HeifItem& item : layout.items) {
        if (item.properties.empty()) continue;
        put_be(ipma, item.id, 2);
        ipma.push_back(static_cast<std::uint8_t>(item.properties.size()));
        // The top bit marks the property as essential, and here each one is: index 2 is written as
        // 0x82, or as 0x8002 in the wide form. Indexes count from 1, in the order of
        // layout.properties.
        for (const std::uint16_t index : item.properties) put_be(ipma, index | (wide ? 0x8000 : 0x80), wide ? 2 : 1);
    }
    Bytes iprp = heif_box("ipco", ipco);
    append(iprp, heif_full_box("ipma", 0, wide ? 1 : 0, ipma));
    Bytes meta = heif_full_box("hdlr", 0, 0, hdlr);
    append(meta, heif_full_box("pitm", 0, 0, pitm));
    append(meta, heif_full_box("iinf", 0, 0, iinf));
    append(meta, heif_full_box("iloc", 1, 0, iloc));
    if (!iref.empty()) append(meta, heif_full_box("iref", 0, 0, iref));
    append(meta, heif_box("iprp", iprp));
    return heif_full_box("meta", 0, 0, meta);
}

}  // namespace

// Takes the coded picture of the primary item out of a file, with its decoder configuration and
// size, so that it can be put into other boxes. Nothing is answered when the boxes cannot be read,
// or the primary item, its configuration or its size is missing.
std::optional<HeifCodedImage> heif_coded_image(const Bytes& file) {
    namespace hb = vantro_core::image_utils::heif_boxes;
    const auto meta = hb::read_meta(file);
    if (!meta) return std::nullopt;
    const hb::Item* item = meta->item(meta->primary);
    if (item == nullptr) return std::nullopt;
    HeifCodedImage coded;
    coded.item_type.assign(item->type.begin(), item->type.end());
    for (const char* config : {"hvcC", "av1C"}) {
        if (const hb::Property* p = meta->property(*item, hb::fourcc(config))) {
            // The parser gives the payload alone; the box header is put back so that the property
            // can go straight into a layout.
            coded.config = heif_box(config, Bytes(p->payload.begin(), p->payload.end()));
        }
    }
    const hb::Property* ispe = meta->property(*item, hb::fourcc("ispe"));
    const auto size = ispe != nullptr ? hb::spatial_extents(*ispe) : std::nullopt;
    if (coded.config.empty() || !size) return std::nullopt;
    coded.width = size->width;
    coded.height = size->height;
    for (const hb::Extent& e : item->extents) {
        // Extents are joined in their order into one run of bytes, so an item stored in pieces
        // comes out whole.
        coded.data.insert(coded.data.end(), file.begin() + static_cast<std::ptrdiff_t>(e.offset),
                          file.begin() + static_cast<std::ptrdiff_t>(e.offset + e.length));
    }
    return coded;
}

// Writes ftyp, meta and mdat in that order. The layout is not checked, so a test can describe
// files that contradict themselves.
Bytes heif_assemble(const HeifLayout& layout) {
    Bytes ftyp;
    ftyp.insert(ftyp.end(), layout.brand.begin(), layout.brand.end());
    put_be(ftyp, 0, 4);
    for (const std::string& b : layout.compatible) ftyp.insert(ftyp.end(), b.begin(), b.end());
    Bytes out = heif_box("ftyp", ftyp);
    // The meta box's size does not depend on the offsets it holds.
    const std::uint64_t data_start = out.size() + heif_meta(layout, 0).size() + 8;
    // Built a second time, now with the true offsets; the first build only measured it. With an
    // ftyp of 24 bytes and a meta of 300, data starts at 24 + 300 + 8 = 332, the 8 being the mdat
    // header.
    append(out, heif_meta(layout, data_start));
    Bytes mdat;
    for (const HeifItem& item : layout.items) {
        // Must skip the same items as heif_meta does, or the offsets after them would be wrong.
        if (item.data_of == 0) append(mdat, item.data);
    }
    append(out, heif_box("mdat", mdat));
    return out;
}

Bytes heif_ispe(std::uint32_t width, std::uint32_t height) {
    Bytes p;
    put_be(p, width, 4);
    put_be(p, height, 4);
    return heif_full_box("ispe", 0, 0, p);
}

Bytes heif_irot(int anticlockwise_quarter_turns) {
    // Only two bits are kept, so turns wrap round: 5 is written as 1 and -1 as 3.
    return heif_box("irot", {static_cast<std::uint8_t>(anticlockwise_quarter_turns & 3)});
}

Bytes heif_imir(int axis) { return heif_box("imir", {static_cast<std::uint8_t>(axis & 1)}); }

Bytes heif_clap(const HeifClap& c) {
    Bytes p;
    // Four fractions, each a numerator before its denominator. The offsets may be negative; the
    // cast keeps their two's complement bits, so -3 becomes FF FF FF FD.
    for (const std::uint32_t v : {c.width_n, c.width_d, c.height_n, c.height_d, static_cast<std::uint32_t>(c.horizontal_n),
                                  c.horizontal_d, static_cast<std::uint32_t>(c.vertical_n), c.vertical_d}) {
        put_be(p, v, 4);
    }
    return heif_box("clap", p);
}

// Describes a grid that joins tiles into one image of width x height. Rows and columns are stored
// less one in a byte each, so they run from 1 to 256.
Bytes heif_grid_data(std::uint32_t rows, std::uint32_t columns, std::uint32_t width, std::uint32_t height) {
    // Sides take 2 bytes unless one is over 65535; then both take 4, and the flag byte says so.
    const bool wide = width > 0xFFFF || height > 0xFFFF;
    Bytes g{0, static_cast<std::uint8_t>(wide ? 1 : 0), static_cast<std::uint8_t>(rows - 1),
            static_cast<std::uint8_t>(columns - 1)};
    put_be(g, width, wide ? 4 : 2);
    put_be(g, height, wide ? 4 : 2);
    return g;
}

// Like heif_file, but with quality, bit depth and alpha to choose, and it answers nothing when the
// encoder refuses. Samples are read straight from the rows, so the raster must be 8-bit RGB or
// RGBA.
std::optional<Bytes> heif_file_with(const Image& image, HeifKind kind, const HeifChoices& choices) {
    if (!have_heif_encoder(kind)) return std::nullopt;
    const bool alpha = image.layout == PixelLayout::Rgba;
    const bool deep = choices.bits > 8;
    auto encoding = heif_encoding(kind, choices.quality);
    if (!encoding) return std::nullopt;
    // aom asserts on deep 4:4:4 of the profile libheif picks.
    if (kind == HeifKind::Avif) heif_encoder_set_parameter_string(encoding->encoder, "chroma", "420");
    const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* raster = nullptr;
    heif_image_create(static_cast<int>(image.width), static_cast<int>(image.height), heif_colorspace_RGB, chroma, &raster);
    heif_image_add_plane(raster, heif_channel_interleaved, static_cast<int>(image.width),
                         static_cast<int>(image.height), choices.bits);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(raster, heif_channel_interleaved, &stride);
    const std::size_t channels = alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t* out = plane + static_cast<std::size_t>(stride) * y;
        const std::uint8_t* in = image.row(y);
        for (std::size_t i = 0; i < image.width * channels; ++i) {
            if (!deep) {
                out[i] = in[i];
                continue;
            }
            // Widens 8 bits by repeating the top ones below: for 10 bits, 255 becomes 1020 | 3 =
            // 1023 and 128 becomes 512 | 2 = 514, so black and white stay at the ends of the
            // range. It holds for depths of 9 to 16.
            const int v = (in[i] << (choices.bits - 8)) | (in[i] >> (16 - choices.bits));
            out[2 * i] = static_cast<std::uint8_t>(v);
            out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    auto out = heif_encoded(*encoding, raster, choices.container_orientation, {});
    if (!out) return std::nullopt;
    return std::move(*out);
}

// Wraps one coded picture as item 1 with extra properties, to test how readers apply them. The
// configuration and the size are properties 1 and 2, and the given ones follow from 3 on in their
// order.
Bytes heif_with_properties(const HeifCodedImage& coded, const std::vector<Bytes>& properties, std::string brand,
                           std::vector<std::string> compatible) {
    HeifLayout layout;
    layout.brand = std::move(brand);
    layout.compatible = std::move(compatible);
    layout.properties = {coded.config, heif_ispe(coded.width, coded.height)};
    HeifItem item{1, coded.item_type, coded.data, {1, 2}};
    for (const Bytes& property : properties) {
        layout.properties.push_back(property);
        // Taken after the push, so the new size is the index of the property, counted from 1.
        item.properties.push_back(static_cast<std::uint16_t>(layout.properties.size()));
    }
    layout.items.push_back(std::move(item));
    return heif_assemble(layout);
}

// Decodes the primary image with libheif, so that a test has something to compare another
// decoder's result with. Any step that fails leaves the answer empty, and what was acquired is
// released on the way out.
std::optional<HeifReference> libheif_transformed_decode(const Bytes& file) {
    heif_context* ctx = heif_context_alloc();
    std::optional<HeifReference> out;
    heif_image_handle* handle = nullptr;
    // libheif reads from the caller's buffer here, so `file` must stay alive until the context is
    // freed below.
    if (heif_context_read_from_memory_without_copy(ctx, file.data(), file.size(), nullptr).code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        heif_decoding_options* options = heif_decoding_options_alloc();
        // 0 has libheif apply the crop, rotation and mirroring of the container, so the raster
        // comes out as it is to be shown.
        options->ignore_transformations = 0;
        options->convert_hdr_to_8bit = 1;
        heif_image* decoded = nullptr;
        if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, options).code ==
            heif_error_Ok) {
            const int w = heif_image_get_width(decoded, heif_channel_interleaved);
            const int h = heif_image_get_height(decoded, heif_channel_interleaved);
            int stride = 0;
            const std::uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
            HeifReference ref;
            ref.image = Image::unset(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), PixelLayout::Rgb);
            for (std::uint32_t y = 0; y < ref.image.height; ++y) {
                // Copied row by row, because the decoder's rows may be longer than the raster's.
                std::memcpy(ref.image.row(y), plane + static_cast<std::size_t>(stride) * y, ref.image.row_bytes());
            }
            ref.handle_width = static_cast<std::uint32_t>(heif_image_handle_get_width(handle));
            ref.handle_height = static_cast<std::uint32_t>(heif_image_handle_get_height(handle));
            out = std::move(ref);
            heif_image_release(decoded);
        }
        heif_decoding_options_free(options);
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return out;
}

}  // namespace vantro_test
