// The lossless WebP stream as libwebp's decoder reads it, as far as the
// entropy image: transforms (each kind once; predictor and colour transforms
// with a sub-image of blocks, colour indexing with its palette, which narrows
// the image), the colour cache, then the entropy image, whose red and green
// name each block's group of five prefix codes. Sub-images are decoded with
// the same prefix codes, LZ77 copies and colour cache as any image, but only
// the entropy image's pixels are kept: the others are walked for their bits.
#include "core/image_utils/webp_lossless_header.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace vantro_core::image_utils::decoders {
namespace {

constexpr int kLiteralCodes = 256;
constexpr int kLengthCodes = 24;
constexpr int kDistanceCodes = 40;
constexpr int kMaxCacheBits = 11;
constexpr int kMaxCodeLength = 15;
constexpr int kCodeLengthCodes = 19;
constexpr std::array<std::uint8_t, kCodeLengthCodes> kCodeLengthOrder{17, 18, 0, 1,  2,  3,  4,  5,  16, 6,
                                                                      7,  8,  9, 10, 11, 12, 13, 14, 15};

// Distance codes 1 to 120 name the nearest pixels: rows up in the high
// nibble, 8 less the columns left in the low one.
constexpr std::array<std::uint8_t, 120> kCodeToPlane{
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b, 0x36,
    0x3a, 0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45, 0x4b, 0x34,
    0x3c, 0x03, 0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d, 0x68, 0x02, 0x67,
    0x69, 0x12, 0x1e, 0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e, 0x78, 0x01, 0x77, 0x79,
    0x53, 0x5d, 0x11, 0x1f, 0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b, 0x31, 0x3f, 0x63, 0x6d, 0x52,
    0x5e, 0x00, 0x74, 0x7c, 0x41, 0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d, 0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61,
    0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

// Bits from the first byte's lowest up; reading past the end marks the
// reader ended and gives zeros, as libwebp's does.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes), total_(std::uint64_t{bytes.size()} * 8) {}

    std::uint32_t read(int count) {
        if (count == 0) return 0;
        if (total_ - at_ < static_cast<std::uint64_t>(count)) {
            ended_ = true;
            at_ = total_;
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i, ++at_) {
            value |= static_cast<std::uint32_t>((bytes_[at_ >> 3] >> (at_ & 7)) & 1u) << i;
        }
        return value;
    }
    [[nodiscard]] bool ended() const { return ended_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::uint64_t total_;
    std::uint64_t at_ = 0;
    bool ended_ = false;
};

// A canonical prefix code; a code of one symbol takes no bits.
struct PrefixCode {
    std::array<std::uint16_t, kMaxCodeLength + 1> count{};
    std::vector<std::uint16_t> symbols;  // by length, then by value
    int single = -1;
};

// As libwebp builds its tables: not every length zero, and complete unless
// it has one symbol.
[[nodiscard]] std::optional<PrefixCode> build_code(std::span<const std::uint8_t> lengths) {
    PrefixCode code;
    for (const std::uint8_t length : lengths) ++code.count[length];
    const std::size_t unused = code.count[0];
    if (unused == lengths.size()) return std::nullopt;
    if (unused + 1 == lengths.size()) {
        code.single = static_cast<int>(std::ranges::find_if(lengths, [](std::uint8_t l) { return l != 0; }) -
                                       lengths.begin());
        return code;
    }
    std::int64_t open = 1;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        open = open * 2 - code.count[length];
        if (open < 0) return std::nullopt;
    }
    if (open != 0) return std::nullopt;
    code.symbols.reserve(lengths.size() - unused);
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            if (lengths[symbol] == length) code.symbols.push_back(static_cast<std::uint16_t>(symbol));
        }
    }
    return code;
}

std::uint32_t read_symbol(const PrefixCode& code, BitReader& bits) {
    if (code.single >= 0) return static_cast<std::uint32_t>(code.single);
    std::int32_t value = 0;
    std::int32_t first = 0;
    std::int32_t index = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
        value |= static_cast<std::int32_t>(bits.read(1));
        const std::int32_t count = code.count[length];
        if (value - first < count) return code.symbols[static_cast<std::size_t>(index + value - first)];
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return 0;  // not reached for a complete code
}

[[nodiscard]] std::optional<PrefixCode> read_code(BitReader& bits, int alphabet) {
    std::vector<std::uint8_t> lengths(static_cast<std::size_t>(std::max(alphabet, kLiteralCodes)), 0);
    if (bits.read(1) != 0) {  // one or two symbols of 1 or 8 bits
        const std::uint32_t symbols = bits.read(1) + 1;
        lengths[bits.read(bits.read(1) == 0 ? 1 : 8)] = 1;
        if (symbols == 2) lengths[bits.read(8)] = 1;
    } else {
        std::array<std::uint8_t, kCodeLengthCodes> code_length_lengths{};
        const std::uint32_t stored = bits.read(4) + 4;
        for (std::uint32_t i = 0; i < stored; ++i) code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits.read(3));
        const auto length_code = build_code(code_length_lengths);
        if (!length_code) return std::nullopt;
        int left = alphabet;
        if (bits.read(1) != 0) {
            const int width = 2 + 2 * static_cast<int>(bits.read(3));
            left = 2 + static_cast<int>(bits.read(width));
            if (left > alphabet) return std::nullopt;
        }
        std::uint8_t previous = 8;
        for (int symbol = 0; symbol < alphabet && left-- > 0 && !bits.ended();) {
            const std::uint32_t length = read_symbol(*length_code, bits);
            if (length < 16) {
                lengths[static_cast<std::size_t>(symbol++)] = static_cast<std::uint8_t>(length);
                if (length != 0) previous = static_cast<std::uint8_t>(length);
                continue;
            }
            static constexpr std::array<int, 3> extra{2, 3, 7};
            static constexpr std::array<int, 3> offset{3, 3, 11};
            const int repeat = static_cast<int>(bits.read(extra[length - 16])) + offset[length - 16];
            if (symbol + repeat > alphabet) return std::nullopt;
            std::fill_n(lengths.begin() + symbol, repeat, length == 16 ? previous : std::uint8_t{0});
            symbol += repeat;
        }
    }
    if (bits.ended()) return std::nullopt;
    return build_code(std::span(lengths).first(static_cast<std::size_t>(alphabet)));
}

std::uint32_t copy_distance(std::uint32_t symbol, BitReader& bits) {
    if (symbol < 4) return symbol + 1;
    const std::uint32_t extra = (symbol - 2) >> 1;
    const std::uint32_t offset = (2 + (symbol & 1)) << extra;
    return offset + bits.read(static_cast<int>(extra)) + 1;
}

std::uint64_t plane_distance(std::uint64_t width, std::uint32_t code) {
    if (code > kCodeToPlane.size()) return code - kCodeToPlane.size();
    const std::uint8_t plane = kCodeToPlane[code - 1];
    const auto distance = static_cast<std::int64_t>(plane >> 4) * static_cast<std::int64_t>(width) + 8 - (plane & 0xf);
    return distance >= 1 ? static_cast<std::uint64_t>(distance) : 1;
}

std::uint32_t div_round_up(std::uint32_t size, std::uint32_t bits) { return (size + (1u << bits) - 1) >> bits; }

// A sub-image (no transforms, no entropy image of its own) of width x
// height; its pixels kept in `pixels` when asked for.
[[nodiscard]] bool read_sub_image(BitReader& bits, std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint32_t>* pixels) {
    int cache_bits = 0;
    if (bits.read(1) != 0) {
        cache_bits = static_cast<int>(bits.read(4));
        if (cache_bits < 1 || cache_bits > kMaxCacheBits) return false;
    }
    const int cache_size = cache_bits > 0 ? 1 << cache_bits : 0;
    std::array<PrefixCode, 5> codes;
    const std::array<int, 5> alphabets{kLiteralCodes + kLengthCodes + cache_size, kLiteralCodes, kLiteralCodes,
                                       kLiteralCodes, kDistanceCodes};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        auto code = read_code(bits, alphabets[i]);
        if (!code) return false;
        codes[i] = std::move(*code);
    }
    const std::uint64_t total = std::uint64_t{width} * height;
    std::vector<std::uint32_t> cache(pixels != nullptr ? static_cast<std::size_t>(cache_size) : 0);
    if (pixels != nullptr) pixels->resize(static_cast<std::size_t>(total));
    const auto put = [&](std::uint64_t at, std::uint32_t argb) {
        (*pixels)[static_cast<std::size_t>(at)] = argb;
        if (cache_bits > 0) cache[(argb * 0x1e35a7bdu) >> (32 - cache_bits)] = argb;
    };
    for (std::uint64_t at = 0; at < total;) {
        if (bits.ended()) return false;
        const std::uint32_t green = read_symbol(codes[0], bits);
        if (green < kLiteralCodes) {
            const std::uint32_t red = read_symbol(codes[1], bits);
            const std::uint32_t blue = read_symbol(codes[2], bits);
            const std::uint32_t alpha = read_symbol(codes[3], bits);
            if (pixels != nullptr) put(at, alpha << 24 | red << 16 | green << 8 | blue);
            ++at;
        } else if (green < kLiteralCodes + kLengthCodes) {
            const std::uint64_t length = copy_distance(green - kLiteralCodes, bits);
            const std::uint64_t distance = plane_distance(width, copy_distance(read_symbol(codes[4], bits), bits));
            if (at < distance || total - at < length) return false;
            if (pixels != nullptr) {
                for (std::uint64_t i = 0; i < length; ++i) put(at + i, (*pixels)[static_cast<std::size_t>(at + i - distance)]);
            }
            at += length;
        } else {
            if (pixels != nullptr) {
                const std::uint32_t argb = cache[green - kLiteralCodes - kLengthCodes];
                put(at, argb);
            }
            ++at;
        }
    }
    return !bits.ended();
}

}  // namespace

std::optional<LosslessCodeGroups> lossless_code_groups(std::span<const std::uint8_t> stream, std::uint32_t width,
                                                       std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    BitReader bits(stream);
    std::uint32_t seen = 0;
    std::uint32_t transformed_width = width;
    while (bits.read(1) != 0) {
        const std::uint32_t kind = bits.read(2);
        if ((seen & (1u << kind)) != 0) return std::nullopt;
        seen |= 1u << kind;
        if (kind == 0 || kind == 1) {  // predictor, cross colour
            const std::uint32_t block = bits.read(3) + 2;
            if (!read_sub_image(bits, div_round_up(transformed_width, block), div_round_up(height, block), nullptr)) {
                return std::nullopt;
            }
        } else if (kind == 3) {  // colour indexing: the palette, then pixels packed by its size
            const std::uint32_t colours = bits.read(8) + 1;
            const std::uint32_t packing = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
            if (!read_sub_image(bits, colours, 1, nullptr)) return std::nullopt;
            transformed_width = div_round_up(transformed_width, packing);
        }
        if (bits.ended()) return std::nullopt;
    }
    LosslessCodeGroups found;
    if (bits.read(1) != 0) {
        found.color_cache_bits = bits.read(4);
        if (found.color_cache_bits < 1 || found.color_cache_bits > kMaxCacheBits) return std::nullopt;
    }
    if (bits.read(1) != 0) {
        const std::uint32_t block = bits.read(3) + 2;
        std::vector<std::uint32_t> entropy;
        if (!read_sub_image(bits, div_round_up(transformed_width, block), div_round_up(height, block), &entropy)) {
            return std::nullopt;
        }
        std::vector<bool> used(1 << 16);
        std::uint32_t distinct = 0;
        for (const std::uint32_t pixel : entropy) {
            const std::uint32_t group = (pixel >> 8) & 0xffff;
            found.highest_group = std::max(found.highest_group, group);
            if (!used[group]) {
                used[group] = true;
                ++distinct;
            }
        }
        // libwebp keeps only the groups in use when the highest one is
        // beyond 1000 or beyond the image's pixels, else every group up to it.
        const std::uint64_t most = std::uint64_t{found.highest_group} + 1;
        found.groups = most > 1000 || most > std::uint64_t{transformed_width} * height
                           ? distinct
                           : static_cast<std::uint32_t>(most);
    }
    if (bits.ended()) return std::nullopt;
    return found;
}

std::uint64_t lossless_huffman_bytes(const LosslessCodeGroups& groups) {
    // libwebp 1.2's table entries of one group (kTableSize: a fixed 2300 and
    // what the colour cache widens the green code by), 4 bytes each, and the
    // group's own record (five table pointers and a packed table of 64
    // 8-byte entries); and a 4-byte entry a group index when it remaps them.
    static constexpr std::array<std::uint32_t, kMaxCacheBits + 1> kTableEntries{
        2300 + 654, 2300 + 656, 2300 + 658, 2300 + 662, 2300 + 670,  2300 + 686,
        2300 + 718, 2300 + 782, 2300 + 910, 2300 + 1166, 2300 + 1678, 2300 + 2702};
    constexpr std::uint64_t kGroupRecord = 576;
    const std::uint32_t cache_bits = std::min<std::uint32_t>(groups.color_cache_bits, kMaxCacheBits);
    return std::uint64_t{groups.groups} * (std::uint64_t{kTableEntries[cache_bits]} * 4 + kGroupRecord) +
           (std::uint64_t{groups.highest_group} + 1) * 4;
}

}  // namespace vantro_core::image_utils::decoders
