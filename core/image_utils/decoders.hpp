// The per-format decoders behind decode_image and read_dimensions. Internal
// to image_utils: other modules call codec.hpp.
#pragma once

#include "core/image_utils/codec.hpp"

#include <memory>

namespace vantro_core::image_utils::decoders {

using Bytes = std::span<const std::uint8_t>;
using Decoded = std::expected<Image, CodecError>;

// A CodecError when width x height is zero or exceeds kMaxDecodedPixels.
[[nodiscard]] std::optional<CodecError> check_pixel_budget(std::uint64_t width, std::uint64_t height);
// The same test without building an error (for code that may be left by longjmp).
bool fits_pixel_budget(std::uint64_t width, std::uint64_t height);

// The byte budget beside the pixel budget: however well a format compresses,
// one byte of a file gives at most `pixels_per_byte` pixels of it (each
// decoder names its format's bound and why). A file too small for the image
// it declares is damaged or hostile, and is refused before its raster is set
// aside: a few hundred bytes never cost hundreds of megabytes. A CodecError
// when width x height exceeds file_bytes x pixels_per_byte.
[[nodiscard]] std::optional<CodecError> check_byte_budget(std::uint64_t width, std::uint64_t height,
                                                          std::size_t file_bytes, std::uint64_t pixels_per_byte);
bool fits_byte_budget(std::uint64_t width, std::uint64_t height, std::size_t file_bytes,
                      std::uint64_t pixels_per_byte);
// Both budgets, the pixel budget's refusal first.
[[nodiscard]] std::optional<CodecError> check_budgets(std::uint64_t width, std::uint64_t height,
                                                      std::size_t file_bytes, std::uint64_t pixels_per_byte);

// The memory budget: a CodecError when `needed` bytes exceed
// decode_memory_budget of the file's image data, counted by `image_data`
// (only when `needed` is beyond the fixed allowance: most photos never pay
// for the count).
using ImageDataCounter = std::uint64_t (*)(Bytes);
[[nodiscard]] std::optional<CodecError> check_memory_budget(std::uint64_t needed, Bytes bytes,
                                                            ImageDataCounter image_data);
bool fits_memory_budget(std::uint64_t needed, Bytes bytes, ImageDataCounter image_data);

// The bytes of image data of each format (codec.hpp says which).
[[nodiscard]] std::uint64_t jpeg_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t png_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t webp_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t gif_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t bmp_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t tiff_image_data(Bytes bytes);
[[nodiscard]] std::uint64_t heif_image_data(Bytes bytes);

// True when the region is not empty and lies inside width x height.
bool region_inside(const PixelRegion& region, std::uint32_t width, std::uint32_t height);
CodecError region_error(const PixelRegion& region);

// Honours both parts of the request itself.
[[nodiscard]] Decoded decode_jpeg(Bytes bytes, const DecodeRequest& request);
[[nodiscard]] Decoded decode_png(Bytes bytes);
// A reduced-size request (min_width, min_height) is met by libwebp's own
// scaling, as for JPEG at the smallest of 1/8, 1/4 and 1/2 that covers it.
[[nodiscard]] Decoded decode_webp(Bytes bytes, const DecodeRequest& request);
[[nodiscard]] Decoded decode_gif(Bytes bytes);
[[nodiscard]] Decoded decode_bmp(Bytes bytes);
[[nodiscard]] Decoded decode_tiff(Bytes bytes);
// With the container's transformations applied.
[[nodiscard]] Decoded decode_heif(Bytes bytes);

// What decode_heif will set aside for the primary image, from the file's
// headers alone (decode_heif refuses the file when `needed` exceeds
// `budget`): the bytes a pixel of its coding costs (in halves of a byte),
// those bytes for the coded image, its image data and the budget of that
// data. An error for a file whose structure decode_heif refuses (too many
// items, a grid of too many or too small tiles).
struct HeifDecodePlan {
    std::uint64_t bytes_per_pixel_x2 = 0;
    std::uint64_t needed = 0;
    std::uint64_t image_data = 0;
    std::uint64_t budget = 0;
};
[[nodiscard]] std::expected<HeifDecodePlan, CodecError> heif_decode_plan(Bytes bytes);

// A JPEG decoded one row at a time, for a caller that reduces it on the way
// and never holds the whole raster. The scale is the smallest of 1/8, 1/4,
// 1/2 and 1 (the ones libjpeg-turbo has SIMD code for) whose output is at
// least min_width x min_height, or 1. Rows come in stored order, 8-bit RGB
// (CMYK converted as decode_jpeg does) or grey. The stated size must fit the
// pixel budget. Not copyable; one thread at a time.
class JpegRows {
public:
    [[nodiscard]] static std::expected<std::unique_ptr<JpegRows>, CodecError> open(Bytes bytes, std::uint32_t min_width,
                                                                                  std::uint32_t min_height);
    ~JpegRows();
    JpegRows(const JpegRows&) = delete;
    JpegRows& operator=(const JpegRows&) = delete;

    [[nodiscard]] std::uint32_t width() const;
    [[nodiscard]] std::uint32_t height() const;
    [[nodiscard]] PixelLayout layout() const;
    // Decodes the next row into `row` (width x channels bytes); a damaged or
    // truncated image is an error, after which nothing more can be read.
    [[nodiscard]] std::optional<CodecError> read(std::uint8_t* row);

    struct Job;

private:
    explicit JpegRows(std::unique_ptr<Job> job);
    std::unique_ptr<Job> job_;
};

[[nodiscard]] std::optional<Dimensions> jpeg_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> png_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> webp_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> gif_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> bmp_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> tiff_dimensions(Bytes bytes);
[[nodiscard]] std::optional<Dimensions> heif_dimensions(Bytes bytes);

// True when the HEIF reader recognises the content as a HEIF file it can read
// (any brand, beyond the ones sniff_format names).
bool is_readable_heif(Bytes bytes);

// The Exif metadata block of the primary image of a HEIF file, as stored
// (a 4-byte offset to the TIFF header, then the data), or none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> heif_exif_block(Bytes bytes);

}  // namespace vantro_core::image_utils::decoders
