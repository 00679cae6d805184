#include "core/image_utils/image.hpp"

#include "core/base/fatal.hpp"
#include "core/image_utils/sample_pool.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantro_core::image_utils {
namespace {

// How an orientation walks the source: the pixel index of the output's
// top-left pixel and the steps (in pixels, possibly negative) per output
// column and per output row.
struct Walk {
    std::ptrdiff_t start = 0;
    std::ptrdiff_t step_x = 1;
    std::ptrdiff_t step_y = 1;
};

Walk walk_for(std::uint32_t w, std::uint32_t h, std::uint32_t orientation) {
    const std::ptrdiff_t sw = w;
    const std::ptrdiff_t last_col = sw - 1;
    const std::ptrdiff_t last_row = (static_cast<std::ptrdiff_t>(h) - 1) * sw;
    switch (orientation) {
        case 2: return {last_col, -1, sw};
        case 3: return {last_row + last_col, -1, -sw};
        case 4: return {last_row, 1, -sw};
        case 5: return {0, sw, 1};
        case 6: return {last_row, -sw, 1};
        case 7: return {last_row + last_col, -sw, -1};
        case 8: return {last_col, sw, -1};
        default: return {0, 1, sw};
    }
}

// Copies pixels of N bytes from `src` (w x h) into `dst` in display order for
// the orientation: the output rows [y_begin, y_end), the first of them at
// `dst`. Each orientation is an affine walk over the source. Work is done in
// square blocks so that the quarter turns walk both rasters in cache-sized
// pieces.
template <std::size_t N>
void orient_pixels(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* dst,
                   std::uint32_t orientation, std::size_t y_begin, std::size_t y_end) {
    const Walk walk = walk_for(w, h, orientation);
    const bool swaps = orientation >= 5;
    const std::size_t out_w = swaps ? h : w;
    constexpr std::size_t block = 64;
    for (std::size_t by = y_begin; by < y_end; by += block) {
        const std::size_t block_end = std::min(y_end, by + block);
        for (std::size_t bx = 0; bx < out_w; bx += block) {
            const std::size_t x_end = std::min(out_w, bx + block);
            for (std::size_t y = by; y < block_end; ++y) {
                std::uint8_t* out = dst + ((y - y_begin) * out_w + bx) * N;
                std::ptrdiff_t at = walk.start + static_cast<std::ptrdiff_t>(y) * walk.step_y +
                                    static_cast<std::ptrdiff_t>(bx) * walk.step_x;
                for (std::size_t x = bx; x < x_end; ++x, out += N, at += walk.step_x) {
                    std::memcpy(out, src + at * static_cast<std::ptrdiff_t>(N), N);
                }
            }
        }
    }
}

#if defined(__x86_64__)
// A quarter turn reads each source row in a short piece (a band's width, a
// few cache lines) and then jumps a whole row on: the hardware prefetcher
// does not follow that, and every piece waited on memory. The rows this
// many source rows ahead are asked for while the current ones are turned,
// which halved the turn of a 12-megapixel photo (about 8 ms to 3.5).
constexpr std::size_t kTurnPrefetchRows = 32;

// A quarter turn (orientations 5 to 8) of 3-byte pixels, the full copy's
// common case, in tiles of 4 x 4 pixels: four source rows give four pixels
// each (one 16-byte load apiece, the pixels widened to 4 bytes), a 4 x 4
// transpose makes them four output rows, narrowed back to 3 bytes. Each
// 16-byte store writes 4 bytes past its 12, which the next tile to the right
// overwrites; the tiles at the row ends and the rows left over below are
// copied pixel by pixel, after the tiles, so nothing is read outside the
// source or written outside the output rows.
__attribute__((target("ssse3"))) void quarter_turn_rgb_ssse3(const std::uint8_t* src, std::uint32_t w,
                                                             std::uint32_t h, std::uint8_t* dst,
                                                             std::uint32_t orientation, std::size_t y_begin,
                                                             std::size_t y_end) {
    const Walk walk = walk_for(w, h, orientation);
    const std::size_t out_w = h;
    const std::size_t out_row = out_w * 3;
    // The first 4 and the last 8 or more columns are left to the plain copy:
    // they hold the source's last row (its loads would run past the end) and
    // the stores that would run past the row.
    const std::size_t x_lo = 4;
    const std::size_t x_hi = out_w >= 16 ? x_lo + (out_w - 8 - x_lo) / 4 * 4 : x_lo;
    const std::size_t y_hi = y_begin + (y_end - y_begin) / 4 * 4;
    const bool forward = walk.step_y > 0;
    const __m128i widen = forward ? _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)
                                  : _mm_setr_epi8(9, 10, 11, -1, 6, 7, 8, -1, 3, 4, 5, -1, 0, 1, 2, -1);
    const __m128i narrow = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    // Walking backwards, a load starts three pixels before the tile's first.
    const std::ptrdiff_t back = forward ? 0 : 3;
    const std::ptrdiff_t src_row = walk.step_x * 3;
    for (std::size_t x = x_lo; x < x_hi; x += 4) {
        const std::uint8_t* column = src + (walk.start + static_cast<std::ptrdiff_t>(x) * walk.step_x - back) * 3;
        std::uint8_t* out_column = dst + x * 3;
        if (x + kTurnPrefetchRows < x_hi && y_hi > y_begin) {
            // The bytes the tiles below will load from the four source rows
            // kTurnPrefetchRows further on.
            const std::uint8_t* ahead = column + static_cast<std::ptrdiff_t>(kTurnPrefetchRows) * src_row;
            const std::uint8_t* first = ahead + static_cast<std::ptrdiff_t>(y_begin) * walk.step_y * 3;
            const std::uint8_t* last = ahead + static_cast<std::ptrdiff_t>(y_hi - 4) * walk.step_y * 3;
            const std::uint8_t* lo = std::min(first, last);
            const std::uint8_t* hi = std::max(first, last) + 16;
            for (std::ptrdiff_t r = 0; r < 4; ++r) {
                for (const std::uint8_t* line = lo; line < hi; line += 64) {
                    _mm_prefetch(reinterpret_cast<const char*>(line + r * src_row), _MM_HINT_T0);
                }
            }
        }
        for (std::size_t y = y_begin; y < y_hi; y += 4) {
            const std::uint8_t* p = column + static_cast<std::ptrdiff_t>(y) * walk.step_y * 3;
            const __m128i a0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), widen);
            const __m128i a1 =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + src_row)), widen);
            const __m128i a2 =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * src_row)), widen);
            const __m128i a3 =
                _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * src_row)), widen);
            const __m128i t0 = _mm_unpacklo_epi32(a0, a1);
            const __m128i t1 = _mm_unpacklo_epi32(a2, a3);
            const __m128i t2 = _mm_unpackhi_epi32(a0, a1);
            const __m128i t3 = _mm_unpackhi_epi32(a2, a3);
            std::uint8_t* o = out_column + (y - y_begin) * out_row;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t1), narrow));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + out_row),
                             _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t1), narrow));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 2 * out_row),
                             _mm_shuffle_epi8(_mm_unpacklo_epi64(t2, t3), narrow));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 3 * out_row),
                             _mm_shuffle_epi8(_mm_unpackhi_epi64(t2, t3), narrow));
        }
    }
    const auto copy = [&](std::size_t x, std::size_t y) {
        const std::ptrdiff_t at = walk.start + static_cast<std::ptrdiff_t>(x) * walk.step_x +
                                  static_cast<std::ptrdiff_t>(y) * walk.step_y;
        std::memcpy(dst + (y - y_begin) * out_row + x * 3, src + at * 3, 3);
    };
    for (std::size_t y = y_begin; y < y_end; ++y) {
        for (std::size_t x = 0; x < std::min(x_lo, out_w); ++x) copy(x, y);
        for (std::size_t x = std::max(x_hi, x_lo); x < out_w; ++x) copy(x, y);
    }
    for (std::size_t y = y_hi; y < y_end; ++y) {
        for (std::size_t x = x_lo; x < x_hi; ++x) copy(x, y);
    }
}

#endif

// Output rows a quarter turn makes at a time: each source row is then read
// in pieces of this many pixels, and the output rows being written stay in
// the cache.
[[maybe_unused]] constexpr std::size_t kQuarterTurnRows = 128;

void orient_any(const Image& image, std::uint32_t orientation, std::size_t y_begin, std::size_t y_end,
                std::uint8_t* dst) {
    const auto* src = image.samples.data();
#if defined(__x86_64__)
    if (image.bytes_per_pixel() == 3 && orientation >= 5 && orientation <= 8) {
        static const bool ssse3 = __builtin_cpu_supports("ssse3");
        if (ssse3) {
            for (std::size_t y = y_begin; y < y_end; y += kQuarterTurnRows) {
                const std::size_t end = std::min(y_end, y + kQuarterTurnRows);
                quarter_turn_rgb_ssse3(src, image.width, image.height, dst + (y - y_begin) * image.height * 3,
                                       orientation, y, end);
            }
            return;
        }
    }
#endif
    switch (image.bytes_per_pixel()) {
        case 1: orient_pixels<1>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        case 2: orient_pixels<2>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        case 3: orient_pixels<3>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        case 4: orient_pixels<4>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        case 6: orient_pixels<6>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        case 8: orient_pixels<8>(src, image.width, image.height, dst, orientation, y_begin, y_end); break;
        default: impossible("apply_orientation: unexpected pixel size");
    }
}

std::uint8_t scale16to8(std::uint16_t v) {
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255 + 32767) / 65535);
}

// Alpha-composites one sample onto white.
std::uint8_t over_white(std::uint8_t value, std::uint8_t alpha) {
    const std::uint32_t mixed = static_cast<std::uint32_t>(value) * alpha + 255u * (255u - alpha);
    return static_cast<std::uint8_t>((mixed + 127) / 255);
}

}  // namespace

std::size_t channel_count(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray: return 1;
        case PixelLayout::GrayAlpha: return 2;
        case PixelLayout::Rgb: return 3;
        case PixelLayout::Rgba: return 4;
    }
    return 3;
}

bool has_alpha(PixelLayout layout) {
    return layout == PixelLayout::GrayAlpha || layout == PixelLayout::Rgba;
}

Image& Image::operator=(const Image& other) {
    if (this == &other) return *this;
    width = other.width;
    height = other.height;
    layout = other.layout;
    depth = other.depth;
    samples.assign(other.samples.begin(), other.samples.end());
    return *this;
}

Image& Image::operator=(Image&& other) noexcept {
    if (this == &other) return *this;
    sample_pool::give_back(std::move(samples));
    width = other.width;
    height = other.height;
    layout = other.layout;
    depth = other.depth;
    samples = std::move(other.samples);
    other.samples.clear();
    return *this;
}

Image::~Image() { sample_pool::give_back(std::move(samples)); }

Image Image::unset(std::uint32_t width, std::uint32_t height, PixelLayout layout, SampleDepth depth) {
    Image image;
    image.width = width;
    image.height = height;
    image.layout = layout;
    image.depth = depth;
    image.samples = sample_pool::take(image.row_bytes() * height);
    return image;
}

Image Image::blank(std::uint32_t width, std::uint32_t height, PixelLayout layout, SampleDepth depth) {
    Image image = unset(width, height, layout, depth);
    std::fill(image.samples.begin(), image.samples.end(), std::uint8_t{0});
    return image;
}

Image apply_orientation(Image image, std::uint32_t orientation) {
    if (orientation < 2 || orientation > 8) return image;
    Image out;
    out.layout = image.layout;
    out.depth = image.depth;
    out.width = orientation >= 5 ? image.height : image.width;
    out.height = orientation >= 5 ? image.width : image.height;
    out.samples = sample_pool::take(image.samples.size());
    orient_any(image, orientation, 0, out.height, out.samples.data());
    return out;
}

void oriented_rows(const Image& image, std::uint32_t orientation, std::uint32_t first_row, std::uint32_t count,
                   std::uint8_t* out) {
    const bool swaps = orientation >= 5 && orientation <= 8;
    const std::uint32_t height = swaps ? image.width : image.height;
    if (std::uint64_t{first_row} + count > height) impossible("oriented_rows: rows outside the image");
    if (orientation < 2 || orientation > 8) {
        std::memcpy(out, image.row(first_row), image.row_bytes() * count);
        return;
    }
    orient_any(image, orientation, first_row, std::size_t{first_row} + count, out);
}

Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height) {
    if (static_cast<std::uint64_t>(x) + width > image.width ||
        static_cast<std::uint64_t>(y) + height > image.height) {
        impossible("crop: region outside the image");
    }
    Image out;
    out.width = width;
    out.height = height;
    out.layout = image.layout;
    out.depth = image.depth;
    out.samples = sample_pool::take(out.row_bytes() * height);
    const std::size_t offset = image.bytes_per_pixel() * x;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::memcpy(out.row(r), image.row(y + r) + offset, out.row_bytes());
    }
    return out;
}

// Both conversions below work in place: each output sample lies at or before
// the input it is made from, which is read first. A full-size raster is
// never made beside the one converted.
Image to_eight_bit(Image image) {
    if (image.depth == SampleDepth::Eight) return image;
    const std::size_t count = image.samples.size() / 2;
    std::uint8_t* samples = image.samples.data();
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t v;
        std::memcpy(&v, samples + 2 * i, 2);
        samples[i] = scale16to8(v);
    }
    image.samples.resize(count);
    image.depth = SampleDepth::Eight;
    return image;
}

Image to_opaque_eight_bit(Image image) {
    image = to_eight_bit(std::move(image));
    if (!has_alpha(image.layout)) return image;
    const std::size_t in_channels = image.channels();
    const std::size_t colour = in_channels - 1;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    const std::uint8_t* src = image.samples.data();
    std::uint8_t* dst = image.samples.data();
    for (std::size_t p = 0; p < pixels; ++p, src += in_channels, dst += colour) {
        std::uint8_t px[4];
        std::memcpy(px, src, in_channels);
        for (std::size_t c = 0; c < colour; ++c) dst[c] = over_white(px[c], px[colour]);
    }
    image.samples.resize(pixels * colour);
    image.layout = image.layout == PixelLayout::Rgba ? PixelLayout::Rgb : PixelLayout::Gray;
    return image;
}

Image to_rgb8(Image image) {
    image = to_opaque_eight_bit(std::move(image));
    if (image.layout == PixelLayout::Rgb) return image;
    const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
    std::vector<std::uint8_t> out(pixels * 3);
    for (std::size_t p = 0; p < pixels; ++p) {
        out[3 * p] = out[3 * p + 1] = out[3 * p + 2] = image.samples[p];
    }
    image.samples = std::move(out);
    image.layout = PixelLayout::Rgb;
    return image;
}

}  // namespace vantro_core::image_utils
