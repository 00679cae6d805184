// WebP through libwebp: still images directly, animations (first frame, on
// its canvas) through the demux library.
#include "core/image_utils/decoders.hpp"
#include "core/image_utils/webp_lossless_header.hpp"

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace vantro_core::image_utils::decoders {
namespace {

// The byte budgets. Lossy data (VP8) codes each 16 x 16 macroblock of a key
// frame with at least its luma and chroma prediction modes, whose
// probabilities are fixed: over two bits, so no more than about 1000 pixels
// a byte (an all-white image at the lowest quality comes to 560). Lossless
// data (VP8L) has no such floor, its codes may be empty; its bound is above
// the plainest image libwebp writes at the format's largest size (an
// all-white 16383 x 16383 image: 26000 pixels a byte). Animations, whose
// frames may be either, take the lossless bound.
constexpr std::uint64_t kMaxWebpLossyPixelsPerByte = 1024;
constexpr std::uint64_t kMaxWebpLosslessPixelsPerByte = 32768;

std::string status_text(VP8StatusCode status) {
    switch (status) {
        case VP8_STATUS_OK: return "ok";
        case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
        case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
        case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
        case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
        case VP8_STATUS_SUSPENDED: return "suspended";
        case VP8_STATUS_USER_ABORT: return "user abort";
        case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "unknown error";
}

std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The chunks of the first image a decode reads: a still image's bitstream
// (VP8 or VP8L, with its ALPH plane), or the first frame's of an animation.
struct FirstImage {
    std::uint64_t data_bytes = 0;  // their payloads, as far as the file holds them
    bool lossless = false;         // a VP8L bitstream: decoded through a full-size ARGB buffer
    bool alpha_plane = false;      // an ALPH chunk: decoded into a full-size plane
    Bytes vp8l;                    // the VP8L payload, as far as the file holds it
    Bytes alph;                    // the ALPH payload, likewise
};

bool is_chunk(Bytes b, std::size_t at, const char* fourcc) { return std::memcmp(b.data() + at, fourcc, 4) == 0; }

// Walks the chunks in [at, end); true once the image's bitstream was met.
bool walk_chunks(Bytes b, std::size_t at, std::size_t end, FirstImage& image) {
    while (at + 8 <= end) {
        const std::uint64_t size = le32(b, at + 4);
        const std::size_t payload = at + 8;
        const std::uint64_t held = std::min<std::uint64_t>(size, end - payload);
        const bool vp8 = is_chunk(b, at, "VP8 ");
        const bool vp8l = is_chunk(b, at, "VP8L");
        if (vp8 || vp8l || is_chunk(b, at, "ALPH")) {
            image.data_bytes += held;
            image.lossless = image.lossless || vp8l;
            image.alpha_plane = image.alpha_plane || is_chunk(b, at, "ALPH");
            const Bytes held_payload = b.subspan(payload, static_cast<std::size_t>(held));
            if (vp8l) image.vp8l = held_payload;
            if (is_chunk(b, at, "ALPH")) image.alph = held_payload;
            if (vp8 || vp8l) return true;
        } else if (is_chunk(b, at, "ANMF")) {
            // A frame: 16 bytes of placement and timing, then its own chunks.
            constexpr std::size_t frame_head = 16;
            if (held > frame_head) walk_chunks(b, payload + frame_head, payload + static_cast<std::size_t>(held), image);
            return true;
        }
        if (held < size) break;
        at = payload + static_cast<std::size_t>(size) + (size & 1);
    }
    return false;
}

FirstImage first_image(Bytes b) {
    FirstImage image;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WEBP", 4) != 0) {
        return image;
    }
    walk_chunks(b, 12, b.size(), image);
    return image;
}

// What libwebp sets aside for the prefix codes of a lossless stream of
// width x height, before it decodes a pixel: the Huffman tables of every
// group its entropy image names (the format allows 65,536, some 12 to 20 KB
// each: 1024 x 1024 pixels could cost 800 MB), and the entropy image itself.
// The groups are read from the stream; when it cannot be read that far
// (libwebp will refuse it as well, or it is cut short), as many as its bits
// could describe, each group's five codes taking at least 20.
std::uint64_t lossless_code_bytes(Bytes stream, std::uint64_t width, std::uint64_t height) {
    constexpr std::uint64_t kLeastBitsPerGroup = 20;
    const auto found = lossless_code_groups(stream, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    LosslessCodeGroups groups;
    if (found) {
        groups = *found;
    } else {
        groups.groups = static_cast<std::uint32_t>(
            std::clamp<std::uint64_t>(std::uint64_t{stream.size()} * 8 / kLeastBitsPerGroup, 1, 1u << 16));
        groups.highest_group = groups.groups - 1;
        groups.color_cache_bits = 11;
    }
    const std::uint64_t smallest_block = 4;
    const std::uint64_t entropy_pixels = ((width + smallest_block - 1) / smallest_block) *
                                         ((height + smallest_block - 1) / smallest_block);
    return lossless_huffman_bytes(groups) + 4 * entropy_pixels;
}

// The buffers libwebp sets aside besides the output: a lossless bitstream is
// decoded through an ARGB buffer of the whole image (4 bytes a pixel), an
// alpha plane into a plane of the whole image (and, when losslessly coded,
// through an ARGB buffer as well), and either lossless stream through the
// tables of its prefix codes.
std::uint64_t decoder_bytes(const FirstImage& image, std::uint64_t width, std::uint64_t height) {
    const std::uint64_t pixels = width * height;
    std::uint64_t bytes = (image.lossless ? 4 * pixels : 0) + (image.alpha_plane ? 5 * pixels : 0);
    constexpr std::size_t kVp8lHeader = 5;  // signature, sizes, alpha hint, version
    if (image.lossless && image.vp8l.size() > kVp8lHeader) {
        bytes += lossless_code_bytes(image.vp8l.subspan(kVp8lHeader), width, height);
    }
    constexpr std::uint8_t kAlphaLossless = 1;  // the low two bits of the ALPH header
    if (image.alph.size() > 1 && (image.alph[0] & 0x03) == kAlphaLossless) {
        bytes += lossless_code_bytes(image.alph.subspan(1), width, height);
    }
    return bytes;
}

std::optional<CodecError> check_webp_memory(std::uint64_t needed, Bytes bytes) {
    if (auto refusal = check_memory_budget(needed, bytes, webp_image_data)) {
        return CodecError{fmt::format("WebP: {}", refusal->message)};
    }
    return std::nullopt;
}

// Decodes one image's bitstream into `out` (RGB or RGBA rows of `stride`
// bytes), scaled to width x height when that differs from its own size.
[[nodiscard]] std::optional<CodecError> decode_into(Bytes bitstream, std::uint8_t* out, std::size_t out_size,
                                                    int stride, bool alpha, int width, int height, bool scaled) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return CodecError{"WebP: decoder version mismatch"};
    config.output.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = out_size;
    if (scaled) {
        config.options.use_scaling = 1;
        config.options.scaled_width = width;
        config.options.scaled_height = height;
    }
    const VP8StatusCode status = WebPDecode(bitstream.data(), bitstream.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return CodecError{fmt::format("WebP: cannot decode image data ({})", status_text(status))};
    return std::nullopt;
}

// The first frame of an animation on its canvas, transparent around it: the
// frame is decoded straight onto the canvas, as the animation's first frame
// (a key frame) has nothing beneath it to blend with.
[[nodiscard]] Decoded decode_animation_first_frame(Bytes bytes, const FirstImage& first) {
    WebPData data{bytes.data(), bytes.size()};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&data), WebPDemuxDelete);
    if (!demux) return std::unexpected(CodecError{"WebP: cannot read animation"});
    const auto canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
    const auto canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::unexpected(CodecError{"WebP: animation without frames"});
    std::unique_ptr<WebPIterator, decltype(&WebPDemuxReleaseIterator)> release(&frame, WebPDemuxReleaseIterator);
    if (auto refusal = check_pixel_budget(canvas_w, canvas_h)) return std::unexpected(*refusal);
    if (frame.width <= 0 || frame.height <= 0 || static_cast<std::uint64_t>(frame.x_offset) + frame.width > canvas_w ||
        static_cast<std::uint64_t>(frame.y_offset) + frame.height > canvas_h) {
        return std::unexpected(CodecError{"WebP: the first frame lies outside the canvas"});
    }
    const std::uint64_t needed = std::uint64_t{canvas_w} * canvas_h * 4 +
                                 decoder_bytes(first, static_cast<std::uint64_t>(frame.width),
                                               static_cast<std::uint64_t>(frame.height));
    if (auto refusal = check_webp_memory(needed, bytes)) return std::unexpected(*refusal);
    Image image = Image::blank(canvas_w, canvas_h, PixelLayout::Rgba);
    std::uint8_t* at = image.row(static_cast<std::uint32_t>(frame.y_offset)) + std::size_t{4} * frame.x_offset;
    const std::size_t size = image.samples.size() - static_cast<std::size_t>(at - image.samples.data());
    if (auto failure = decode_into(Bytes(frame.fragment.bytes, frame.fragment.size), at, size,
                                   static_cast<int>(image.row_bytes()), true, frame.width, frame.height, false)) {
        return std::unexpected(*failure);
    }
    return image;
}

// The side of a scaled decode: the smallest of 1/8, 1/4 and 1/2 of the
// image that still covers the request, or the full size.
std::uint32_t scale_divisor(std::uint32_t width, std::uint32_t height, const DecodeRequest& request) {
    if (request.region || request.min_width == 0 || request.min_height == 0) return 1;
    for (const std::uint32_t divisor : {8u, 4u, 2u}) {
        if ((width + divisor - 1) / divisor >= request.min_width && (height + divisor - 1) / divisor >= request.min_height) {
            return divisor;
        }
    }
    return 1;
}

}  // namespace

[[nodiscard]] std::uint64_t webp_image_data(Bytes bytes) { return first_image(bytes).data_bytes; }

Decoded decode_webp(Bytes bytes, const DecodeRequest& request) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(CodecError{fmt::format("WebP: {}", status_text(status))});
    const bool lossy = features.format == 1 && features.has_animation == 0;
    if (auto refusal = check_budgets(static_cast<std::uint64_t>(features.width),
                                     static_cast<std::uint64_t>(features.height), bytes.size(),
                                     lossy ? kMaxWebpLossyPixelsPerByte : kMaxWebpLosslessPixelsPerByte)) {
        return std::unexpected(*refusal);
    }
    const FirstImage first = first_image(bytes);
    if (features.has_animation) return decode_animation_first_frame(bytes, first);

    const auto full_w = static_cast<std::uint32_t>(features.width);
    const auto full_h = static_cast<std::uint32_t>(features.height);
    const std::uint32_t divisor = scale_divisor(full_w, full_h, request);
    const std::uint32_t width = (full_w + divisor - 1) / divisor;
    const std::uint32_t height = (full_h + divisor - 1) / divisor;
    const bool alpha = features.has_alpha != 0;
    const std::uint64_t needed =
        std::uint64_t{width} * height * (alpha ? 4 : 3) + decoder_bytes(first, full_w, full_h);
    if (auto refusal = check_webp_memory(needed, bytes)) return std::unexpected(*refusal);
    Image image = Image::unset(width, height, alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    if (auto failure = decode_into(bytes, image.samples.data(), image.samples.size(), static_cast<int>(image.row_bytes()),
                                   alpha, static_cast<int>(width), static_cast<int>(height), divisor != 1)) {
        return std::unexpected(*failure);
    }
    return image;
}

[[nodiscard]] std::optional<Dimensions> webp_dimensions(Bytes bytes) {
    int width = 0;
    int height = 0;
    if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height) || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return Dimensions{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace vantro_core::image_utils::decoders
