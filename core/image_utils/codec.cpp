/*
 * Recognises an image's format from its bytes and passes them to that format's decoder, header
 * reader or image-data counter. One format check serves all three routes, so they agree on what a
 * file is. The helpers in the decoders namespace hold the limits on pixels, file size and memory,
 * and report a refusal as a value rather than by throwing. decode_image turns a failed allocation
 * into the same kind of error and crops for the formats that do not cut out a region themselves.
 */
#include "core/image_utils/codec.hpp"

#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>

#include <new>

namespace vantro_core::image_utils {
namespace decoders {

// Each side is checked before the product: with both at most 2^28 the product is at most 2^56 and
// cannot wrap. 16384 x 16384 just fits; one more column does not.
bool fits_pixel_budget(std::uint64_t width, std::uint64_t height) {
    return width != 0 && height != 0 && width <= kMaxDecodedPixels && height <= kMaxDecodedPixels &&
           width * height <= kMaxDecodedPixels;
}

[[nodiscard]] std::optional<CodecError> check_pixel_budget(std::uint64_t width, std::uint64_t height) {
    // A zero side is refused first, so that it is reported as an invalid size and not as an image
    // over the limit.
    if (width == 0 || height == 0) return CodecError{fmt::format("invalid image size {}x{}", width, height)};
    if (!fits_pixel_budget(width, height)) {
        return CodecError{fmt::format("image of {}x{} pixels exceeds the decoding limit of {} pixels", width,
                                      height, kMaxDecodedPixels)};
    }
    return std::nullopt;
}

// Tells whether the file is long enough for its declared size when one byte can stand for at most
// pixels_per_byte pixels. With 1000 pixels per byte, 1001 x 1 pixels need (1001 + 999) / 1000 = 2
// bytes.
bool fits_byte_budget(std::uint64_t width, std::uint64_t height, std::size_t file_bytes,
                      std::uint64_t pixels_per_byte) {
    // A zero ratio is refused here because it would be the divisor below.
    if (width == 0 || height == 0 || pixels_per_byte == 0) return false;
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels) return false;
    // The bytes the image needs at the least, rounded up: no product of two
    // sizes that could overflow.
    const std::uint64_t least_bytes = (width * height + pixels_per_byte - 1) / pixels_per_byte;
    return least_bytes <= file_bytes;
}

[[nodiscard]] std::optional<CodecError> check_byte_budget(std::uint64_t width, std::uint64_t height,
                                                          std::size_t file_bytes, std::uint64_t pixels_per_byte) {
    if (fits_byte_budget(width, height, file_bytes, pixels_per_byte)) return std::nullopt;
    return CodecError{
        fmt::format("image of {}x{} pixels is too large for a file of {} bytes", width, height, file_bytes)};
}

[[nodiscard]] std::optional<CodecError> check_budgets(std::uint64_t width, std::uint64_t height,
                                                      std::size_t file_bytes, std::uint64_t pixels_per_byte) {
    // The pixel limit comes first, so an image that breaks both limits is reported with the pixel
    // message.
    if (auto refusal = check_pixel_budget(width, height)) return refusal;
    return check_byte_budget(width, height, file_bytes, pixels_per_byte);
}

[[nodiscard]] std::optional<MemoryRefusal> memory_refusal(std::uint64_t needed, Bytes bytes,
                                                          ImageDataCounter image_data) {
    // A budget is never below the fixed allowance, so most of the work can be spared: image data
    // is counted only when the need is greater. A need of 300 MiB, for instance, is 44 MiB over
    // and passes from 720,896 bytes of image data, at 64 bytes each.
    if (needed <= kDecodeMemoryAllowance) return std::nullopt;
    const std::uint64_t data = image_data(bytes);
    const std::uint64_t budget = decode_memory_budget(data);
    if (needed <= budget) return std::nullopt;
    // The figures travel with the refusal, so the message states those it was decided on without a
    // second count.
    return MemoryRefusal{needed, budget, data};
}

[[nodiscard]] CodecError memory_refusal_error(const MemoryRefusal& refusal) {
    return CodecError{fmt::format("decoding needs {} bytes of memory, more than the {} allowed for {} bytes of "
                                  "image data",
                                  refusal.needed, refusal.budget, refusal.image_data)};
}

[[nodiscard]] std::optional<CodecError> check_memory_budget(std::uint64_t needed, Bytes bytes,
                                                            ImageDataCounter image_data) {
    if (auto refusal = memory_refusal(needed, bytes, image_data)) return memory_refusal_error(*refusal);
    return std::nullopt;
}

bool region_inside(const PixelRegion& region, std::uint32_t width, std::uint32_t height) {
    // The sums are made in 64 bits: in 32 bits, x = 4294967295 with width 2 would wrap to 1 and
    // pass. An empty region counts as outside.
    return region.width > 0 && region.height > 0 && std::uint64_t{region.x} + region.width <= width &&
           std::uint64_t{region.y} + region.height <= height;
}

CodecError region_error(const PixelRegion& region) {
    return CodecError{fmt::format("region {}x{} at ({}, {}) lies outside the image", region.width, region.height,
                                  region.x, region.y)};
}

}  // namespace decoders

[[nodiscard]] std::uint64_t decode_memory_budget(std::uint64_t image_data_bytes) {
    // No overflow: image data is at most the size of a buffer in memory.
    return kDecodeMemoryAllowance + kDecodeMemoryPerImageDataByte * image_data_bytes;
}

namespace {

// The format as the decoders recognise it: the magic numbers, and for HEIF
// files whose brand sniff_format does not name, libheif's own check.
[[nodiscard]] std::optional<PhotoFormat> content_format(std::span<const std::uint8_t> bytes) {
    if (auto format = sniff_format(bytes)) return format;
    // Runs only when the magic numbers settle nothing. A file accepted here is reported as Heic,
    // whatever its brand.
    if (decoders::is_readable_heif(bytes)) return PhotoFormat::Heic;
    return std::nullopt;
}

}  // namespace

[[nodiscard]] std::expected<DecodedImage, CodecError> decode_image(std::span<const std::uint8_t> bytes, DecodeRequest request) {
    using decoders::region_error;
    using decoders::region_inside;
    const auto format = content_format(bytes);
    if (!format) return std::unexpected(CodecError{"The image format could not be determined"});
    try {
        // Starts as an error, so a format value that matches no case would end as a failure and
        // not as an empty image.
        decoders::Decoded decoded = std::unexpected(CodecError{});
        switch (*format) {
            case PhotoFormat::Jpeg: decoded = decoders::decode_jpeg(bytes, request); break;
            case PhotoFormat::Png: decoded = decoders::decode_png(bytes); break;
            case PhotoFormat::Webp: decoded = decoders::decode_webp(bytes, request); break;
            case PhotoFormat::Gif: decoded = decoders::decode_gif(bytes); break;
            case PhotoFormat::Bmp: decoded = decoders::decode_bmp(bytes); break;
            case PhotoFormat::Tiff: decoded = decoders::decode_tiff(bytes); break;
            case PhotoFormat::Heic:
            case PhotoFormat::Avif: decoded = decoders::decode_heif(bytes); break;
        }
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        // JPEG is left out because its decoder has already applied the region; cropping again
        // would use whole-image coordinates on the part cut out.
        if (request.region && *format != PhotoFormat::Jpeg) {
            const PixelRegion& r = *request.region;
            // The region is measured against the decoded raster, which for HEIF is the size after
            // the container's transformations. It must be checked before crop uses its
            // coordinates.
            if (!region_inside(r, decoded->width, decoded->height)) return std::unexpected(region_error(r));
            *decoded = crop(*decoded, r.x, r.y, r.width, r.height);
        }
        const bool heif = *format == PhotoFormat::Heic || *format == PhotoFormat::Avif;
        return DecodedImage{std::move(*decoded), *format, heif};
    } catch (const std::bad_alloc&) {
        // Covers the decoders, the crop and the handover of the result; exceptions of other types
        // pass through to the caller.
        return std::unexpected(out_of_memory_error());
    }
}

CodecError out_of_memory_error() { return CodecError{"not enough memory to decode the image"}; }

[[nodiscard]] std::uint64_t image_data_bytes(std::span<const std::uint8_t> bytes) {
    const auto format = content_format(bytes);
    // With 0 bytes of image data, decode_memory_budget gives just the fixed allowance.
    if (!format) return 0;
    switch (*format) {
        case PhotoFormat::Jpeg: return decoders::jpeg_image_data(bytes);
        case PhotoFormat::Png: return decoders::png_image_data(bytes);
        case PhotoFormat::Webp: return decoders::webp_image_data(bytes);
        case PhotoFormat::Gif: return decoders::gif_image_data(bytes);
        case PhotoFormat::Bmp: return decoders::bmp_image_data(bytes);
        case PhotoFormat::Tiff: return decoders::tiff_image_data(bytes);
        case PhotoFormat::Heic:
        case PhotoFormat::Avif: return decoders::heif_image_data(bytes);
    }
    return 0;
}

[[nodiscard]] std::optional<Dimensions> read_dimensions(std::span<const std::uint8_t> bytes) {
    // Uses the same recognition as decode_image, so a HEIF file of an unlisted brand gets its size
    // read too.
    const auto format = content_format(bytes);
    if (!format) return std::nullopt;
    switch (*format) {
        case PhotoFormat::Jpeg: return decoders::jpeg_dimensions(bytes);
        case PhotoFormat::Png: return decoders::png_dimensions(bytes);
        case PhotoFormat::Webp: return decoders::webp_dimensions(bytes);
        case PhotoFormat::Gif: return decoders::gif_dimensions(bytes);
        case PhotoFormat::Bmp: return decoders::bmp_dimensions(bytes);
        case PhotoFormat::Tiff: return decoders::tiff_dimensions(bytes);
        case PhotoFormat::Heic:
        case PhotoFormat::Avif: return decoders::heif_dimensions(bytes);
    }
    return std::nullopt;
}

}  // namespace vantro_core::image_utils
