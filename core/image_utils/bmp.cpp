// BMP: a small reader of our own for the uncompressed forms.
//
// Layout (all numbers little-endian):
//   file header, 14 bytes: "BM", u32 file size, u32 reserved, u32 offset of
//     the pixel data from the start of the file;
//   info header: u32 its own size, then
//     size 12 (OS/2 core): u16 width, u16 height, u16 planes, u16 bits per pixel;
//     size 40 or more: i32 width, i32 height (negative: rows stored top-down),
//       u16 planes, u16 bits per pixel, u32 compression, u32 image size,
//       i32 x and y resolution, u32 colours used, u32 important colours;
//       from size 52 the red, green and blue bit masks follow at offset 40,
//       from size 56 the alpha mask at 52;
//   with a 40-byte header and bit-field compression, the masks follow the header;
//   the palette follows the header (and masks): 3-byte BGR entries for the core
//     header, 4-byte BGRx entries otherwise;
//   pixel rows, each padded to a multiple of 4 bytes, bottom row first unless
//     the height is negative.
// Read: 1, 4 and 8 bits with a palette; 16 bits (5-5-5 or bit fields); 24-bit
// BGR; 32 bits (BGRx, or bit fields with alpha). Run-length and embedded
// JPEG/PNG compression are refused.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

namespace vantro_core::image_utils::decoders {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
std::uint32_t u32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct Mask {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    Mask() = default;
    explicit Mask(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        const int bits = std::countr_one(m >> shift);
        max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    }
    std::uint8_t extract(std::uint32_t pixel) const {
        if (mask == 0) return 0;
        const std::uint64_t v = ((pixel & mask) >> shift) & max;
        return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
};

struct Header {
    std::uint32_t data_offset = 0;
    std::uint32_t info_size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: top-down
    std::uint32_t bits = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t colours_used = 0;
    std::array<Mask, 4> masks{};  // red, green, blue, alpha
    bool bitfields = false;
    std::size_t palette_at = 0;
    std::size_t palette_entry = 4;
};

[[nodiscard]] std::expected<Header, CodecError> read_header(Bytes b) {
    auto fail = [](std::string_view why) { return std::unexpected(CodecError{fmt::format("BMP: {}", why)}); };
    if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return fail("not a BMP file");
    Header h;
    h.data_offset = u32(b, 10);
    h.info_size = u32(b, 14);
    if (h.info_size == 12) {
        if (b.size() < 14 + 12) return fail("truncated header");
        h.width = u16(b, 18);
        h.height = u16(b, 20);
        h.bits = u16(b, 24);
        h.palette_entry = 3;
        h.palette_at = 14 + 12;
        return h;
    }
    if (h.info_size < 40) return fail(fmt::format("unsupported header size {}", h.info_size));
    if (b.size() < 14 + static_cast<std::size_t>(h.info_size)) return fail("truncated header");
    h.width = static_cast<std::int32_t>(u32(b, 18));
    h.height = static_cast<std::int32_t>(u32(b, 22));
    h.bits = u16(b, 28);
    h.compression = u32(b, 30);
    h.colours_used = u32(b, 46);
    h.palette_at = 14 + static_cast<std::size_t>(h.info_size);
    if (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) {
        h.bitfields = true;
        std::size_t masks_at = 14 + 40;
        if (h.info_size == 40) {
            const std::size_t mask_bytes = h.compression == kBiAlphaBitfields ? 16 : 12;
            if (b.size() < masks_at + mask_bytes) return fail("truncated bit masks");
            h.palette_at += mask_bytes;
            for (std::size_t i = 0; i < mask_bytes / 4; ++i) h.masks[i] = Mask(u32(b, masks_at + 4 * i));
        } else {
            if (h.info_size < 52) return fail("bit masks missing from the header");
            const std::size_t count = h.info_size >= 56 ? 4 : 3;
            for (std::size_t i = 0; i < count; ++i) h.masks[i] = Mask(u32(b, masks_at + 4 * i));
        }
    } else if (h.compression != kBiRgb) {
        return fail(fmt::format("unsupported compression {}", h.compression));
    }
    if (h.height == std::numeric_limits<std::int32_t>::min()) return fail("invalid height");
    return h;
}

}  // namespace

Decoded decode_bmp(Bytes b) {
    auto header = read_header(b);
    if (!header) return std::unexpected(header.error());
    const Header& h = *header;
    auto fail = [](std::string_view why) { return std::unexpected(CodecError{fmt::format("BMP: {}", why)}); };
    if (h.width <= 0 || h.height == 0) return fail("invalid size");
    const auto width = static_cast<std::uint32_t>(h.width);
    const auto height = static_cast<std::uint32_t>(h.height < 0 ? -h.height : h.height);
    if (auto refusal = check_pixel_budget(width, height)) return std::unexpected(*refusal);

    const std::uint32_t bits = h.bits;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return fail(fmt::format("unsupported bit depth {}", bits));
    }
    if (h.bitfields && bits != 16 && bits != 32) return fail("bit fields need 16 or 32 bits per pixel");

    // The palette.
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bits <= 8) {
        std::size_t entries = h.colours_used == 0 ? (std::size_t{1} << bits) : h.colours_used;
        entries = std::min<std::size_t>(entries, 256);
        for (std::size_t i = 0; i < entries; ++i) {
            const std::size_t at = h.palette_at + i * h.palette_entry;
            if (at + 3 > b.size()) break;
            palette.push_back({b[at + 2], b[at + 1], b[at]});
        }
        if (palette.empty()) return fail("missing palette");
    }

    // The byte budget: rows are stored uncompressed, so the file holds every
    // one of them before the raster is set aside.
    const std::uint64_t stride = (static_cast<std::uint64_t>(bits) * width + 31) / 32 * 4;
    if (h.data_offset > b.size() || stride * height > b.size() - h.data_offset) return fail("truncated pixel data");

    const bool has_alpha_mask = h.bitfields && h.masks[3].mask != 0;
    const std::uint64_t needed = std::uint64_t{width} * height * (has_alpha_mask ? 4 : 3);
    if (auto refusal = check_memory_budget(needed, b, bmp_image_data)) {
        return fail(refusal->message);
    }

    std::array<Mask, 4> masks = h.masks;
    if (!h.bitfields && bits == 16) masks = {Mask(0x7C00), Mask(0x03E0), Mask(0x001F), Mask(0)};
    const bool alpha = h.bitfields && masks[3].mask != 0;
    Image image = Image::blank(width, height, alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    const std::size_t out_channels = alpha ? 4 : 3;

    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint32_t y = h.height < 0 ? row : height - 1 - row;
        const std::uint8_t* in = b.data() + h.data_offset + stride * row;
        std::uint8_t* out = image.row(y);
        for (std::uint32_t x = 0; x < width; ++x, out += out_channels) {
            if (bits <= 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                const std::uint32_t index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                const auto& colour = index < palette.size() ? palette[index] : std::array<std::uint8_t, 3>{};
                out[0] = colour[0];
                out[1] = colour[1];
                out[2] = colour[2];
            } else if (bits == 24) {
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
            } else if (bits == 32 && !h.bitfields) {
                out[0] = in[4 * x + 2];
                out[1] = in[4 * x + 1];
                out[2] = in[4 * x];
            } else {
                const std::uint32_t pixel = bits == 16 ? u16(Bytes(in, stride), 2 * x) : u32(Bytes(in, stride), 4 * x);
                for (std::size_t c = 0; c < out_channels; ++c) out[c] = masks[c].extract(pixel);
            }
        }
    }
    return image;
}

// The pixel rows the file holds: from the data offset, at most the rows the
// header declares.
[[nodiscard]] std::uint64_t bmp_image_data(Bytes b) {
    auto header = read_header(b);
    if (!header || header->width <= 0 || header->height == 0 || header->data_offset >= b.size()) return 0;
    const std::uint64_t height = static_cast<std::uint64_t>(header->height < 0 ? -header->height : header->height);
    const std::uint64_t stride = (std::uint64_t{header->bits} * static_cast<std::uint64_t>(header->width) + 31) / 32 * 4;
    return std::min<std::uint64_t>(stride * height, b.size() - header->data_offset);
}

[[nodiscard]] std::optional<Dimensions> bmp_dimensions(Bytes b) {
    auto header = read_header(b);
    if (!header || header->width <= 0 || header->height == 0) return std::nullopt;
    const std::int64_t height = header->height < 0 ? -header->height : header->height;
    return Dimensions{static_cast<std::uint32_t>(header->width), static_cast<std::uint32_t>(height)};
}

}  // namespace vantro_core::image_utils::decoders
