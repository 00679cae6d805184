// The head of a lossless WebP image stream, read as far as the prefix-code
// groups its entropy image names: what libwebp sets aside for their Huffman
// tables before it decodes a pixel depends on that count, which a 295 KB file
// can drive to the format's most (65,536). Internal to image_utils.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantro_core::image_utils::decoders {

struct LosslessCodeGroups {
    std::uint32_t groups = 1;           // the groups libwebp builds tables for
    std::uint32_t highest_group = 0;    // the largest group index the entropy image names
    std::uint32_t color_cache_bits = 0; // of the main image (0: no colour cache)
};

// The groups of an image stream of width x height: the transforms and their
// sub-images, the colour cache and the entropy image are read with a bounded
// reader (never past `stream`; work and memory in proportion to the
// sub-images, at most a sixteenth of the image's pixels). `stream` starts
// after the 5-byte VP8L header, or is the data of a losslessly coded ALPH
// chunk after its one-byte header. None when the stream is not well formed
// as far as it is read.
[[nodiscard]] std::optional<LosslessCodeGroups> lossless_code_groups(std::span<const std::uint8_t> stream,
                                                                     std::uint32_t width, std::uint32_t height);

// The bytes libwebp 1.2 sets aside for the Huffman tables of `groups` groups
// with a colour cache of `color_cache_bits`, with their bookkeeping.
[[nodiscard]] std::uint64_t lossless_huffman_bytes(const LosslessCodeGroups& groups);

}  // namespace vantro_core::image_utils::decoders
