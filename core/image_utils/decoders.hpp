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

// The memory budget, decided once: when `needed` bytes exceed
// decode_memory_budget of the file's image data, counted by `image_data`
// (only when `needed` is beyond the fixed allowance: most photos never pay
// for the count), the refusal with its figures. Trivially destructible, so
// code that libjpeg or libpng may leave by longjmp can keep one; its message
// is memory_refusal_error's, made later from the same figures.
struct MemoryRefusal {
    std::uint64_t needed = 0;
    std::uint64_t budget = 0;
    std::uint64_t image_data = 0;
};
using ImageDataCounter = std::uint64_t (*)(Bytes);
[[nodiscard]] std::optional<MemoryRefusal> memory_refusal(std::uint64_t needed, Bytes bytes,
                                                          ImageDataCounter image_data);
[[nodiscard]] CodecError memory_refusal_error(const MemoryRefusal& refusal);
// Both at once: the refusal as a CodecError, or none.
[[nodiscard]] std::optional<CodecError> check_memory_budget(std::uint64_t needed, Bytes bytes,
                                                            ImageDataCounter image_data);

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

// The rows of a picture that is encoded band by band (encode_jpeg_bands).
class BandSource {
public:
    struct Band {
        const std::uint8_t* rows = nullptr;  // `count` rows of width x 3 bytes, one after another
        std::uint32_t count = 0;
    };
    virtual ~BandSource() = default;
    // The rows from `first_row` on (at least one; the encoder takes no more
    // than the picture has left), valid until the next call; a Band without
    // rows when they cannot be made (the source keeps why).
    [[nodiscard]] virtual Band next(std::uint32_t first_row) = 0;
    // How many bytes of JPEG output may be held, asked only when the output
    // is about to outgrow the room last given (first with no room given).
    [[nodiscard]] virtual std::uint64_t output_room() noexcept = 0;
};

struct BandEncodeFailure {
    bool source_failed = false;  // the source made no rows
    bool output_too_large = false;  // the output outgrew the source's room
    CodecError error;
};

// The same bytes as encode_jpeg of the whole width x height 8-bit RGB
// picture, whose rows come from `source` band by band: no more than a band
// of rows and the output, held in chunks of 1 MiB until it is handed over,
// exist at once. Handing over copies the output once, chunk by chunk.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, BandEncodeFailure> encode_jpeg_bands(std::uint32_t width,
                                                                                          std::uint32_t height,
                                                                                          int quality,
                                                                                          BandSource& source);
// The JPEG format's largest side.
[[nodiscard]] std::uint32_t jpeg_max_side();
// The memory libjpeg's encoder sets aside for a picture of this width, at
// the most (its row buffers and one row of blocks), besides the output.
[[nodiscard]] std::uint64_t jpeg_encoder_bytes(std::uint32_t width);
inline constexpr std::size_t kJpegOutputChunk = std::size_t{1} << 20;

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
