// WebP through libwebp: still images directly, animations (first frame, on
// its canvas) through the demux library.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>
#include <webp/decode.h>
#include <webp/demux.h>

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

[[nodiscard]] Decoded decode_animation_first_frame(Bytes bytes) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::unexpected(CodecError{"WebP: decoder version mismatch"});
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> decoder(
        WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
    if (!decoder) return std::unexpected(CodecError{"WebP: cannot read animation"});
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(decoder.get(), &info)) return std::unexpected(CodecError{"WebP: cannot read animation"});
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
        return std::unexpected(CodecError{"WebP: cannot decode the first frame"});
    }
    Image image = Image::blank(info.canvas_width, info.canvas_height, PixelLayout::Rgba);
    std::memcpy(image.samples.data(), frame, image.samples.size());
    return image;
}

}  // namespace

Decoded decode_webp(Bytes bytes) {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return std::unexpected(CodecError{fmt::format("WebP: {}", status_text(status))});
    const bool lossy = features.format == 1 && features.has_animation == 0;
    if (auto refusal = check_budgets(static_cast<std::uint64_t>(features.width),
                                     static_cast<std::uint64_t>(features.height), bytes.size(),
                                     lossy ? kMaxWebpLossyPixelsPerByte : kMaxWebpLosslessPixelsPerByte)) {
        return std::unexpected(*refusal);
    }
    if (features.has_animation) return decode_animation_first_frame(bytes);

    const bool alpha = features.has_alpha != 0;
    Image image = Image::blank(static_cast<std::uint32_t>(features.width),
                               static_cast<std::uint32_t>(features.height),
                               alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    const int stride = static_cast<int>(image.row_bytes());
    const std::uint8_t* done =
        alpha ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), image.samples.data(), image.samples.size(), stride)
              : WebPDecodeRGBInto(bytes.data(), bytes.size(), image.samples.data(), image.samples.size(), stride);
    if (done == nullptr) return std::unexpected(CodecError{"WebP: cannot decode image data"});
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
