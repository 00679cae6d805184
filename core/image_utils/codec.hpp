// The image codecs behind the photo toolkit: decoding of JPEG, PNG, WebP, GIF,
// BMP, TIFF, HEIC and AVIF with the format recognised from the content,
// header-only size reading, and JPEG encoding.
//
// Every decoder reads untrusted bytes: before it allocates the raster it
// checks the image's size against kMaxDecodedPixels, against the file's
// size (a file far too small for the image it declares, beyond what its
// format can compress, is refused) and the memory the decode would set
// aside against the file's image data (decode_memory_budget), and any damage
// (a truncated file, an impossible header) is a CodecError, never a partial
// image. Running out of memory all the same is a CodecError too. Pure
// functions, safe on any thread.
#pragma once

#include "core/image_utils/image.hpp"
#include "core/image_utils/photo_format.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantro_core::image_utils {

// What went wrong in a codec, in the codec's words.
struct CodecError {
    std::string message;
    friend bool operator==(const CodecError&, const CodecError&) = default;
};

// The most pixels any decoder allocates for one image (about 268 million:
// 16384 x 16384). Larger images fail to decode.
inline constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 28;

// The memory one decode may set aside at once (the raster it returns and
// every buffer it needs on the way, its libraries' included): a fixed
// allowance, enough for any photo however plainly it compresses, and beyond
// it a share of the bytes of image data the file holds. Image data is what
// the decoder reads as pixels (a JPEG's scan data, a WebP's bitstream, a
// GIF's image blocks, a TIFF's strips or tiles, a PNG's IDAT data, a BMP's
// pixel rows, the data of a HEIF's primary image and its tiles), not
// comments, metadata, unknown chunks or padding: no file gets past its budget
// by growing. A decode that would need
// more is refused before its raster is set aside.
inline constexpr std::uint64_t kDecodeMemoryAllowance = std::uint64_t{256} << 20;
inline constexpr std::uint64_t kDecodeMemoryPerImageDataByte = 64;

[[nodiscard]] std::uint64_t decode_memory_budget(std::uint64_t image_data_bytes);

// The bytes of image data the file holds (as above), for the format
// recognised from its content; 0 for no readable image.
[[nodiscard]] std::uint64_t image_data_bytes(std::span<const std::uint8_t> bytes);

// The error of a decode that ran out of memory all the same.
[[nodiscard]] CodecError out_of_memory_error();

struct Dimensions {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

struct DecodedImage {
    Image image;
    PhotoFormat format = PhotoFormat::Jpeg;
    // HEIC and AVIF: the container's own rotation, mirroring and crop are
    // already applied, so the EXIF orientation must not be applied again.
    // Every other format is returned in stored order.
    bool oriented_by_codec = false;
};

// A rectangle of pixels.
struct PixelRegion {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelRegion&, const PixelRegion&) = default;
};

// What the caller needs of the raster.
//  - min_width, min_height: a decoder may return a smaller raster than the
//    stored one as long as it is at least this size (JPEG then decodes at
//    the smallest of the DCT scales 1/8, 1/4 and 1/2 that gives it, the
//    ones libjpeg-turbo has SIMD transforms for). Zero means full size.
//  - region: only this rectangle of the raster (as decode_image would return
//    it whole) is wanted, at full scale. JPEG then decodes only the rows down
//    to the region's bottom and skips most work beside it; other formats
//    decode whole and crop. A region outside the raster is a CodecError.
struct DecodeRequest {
    std::uint32_t min_width = 0;
    std::uint32_t min_height = 0;
    std::optional<PixelRegion> region;
};

// Decodes the image; the format is recognised from the content (sniff_format,
// and for HEIF files with another brand, the HEIF reader's own check).
// Animated GIF and WebP give their first frame.
[[nodiscard]] std::expected<DecodedImage, CodecError> decode_image(std::span<const std::uint8_t> bytes,
                                                     DecodeRequest request = {});

// The pixel size stated by the image's header, in stored orientation (HEIC
// and AVIF: the size after the container's own transformations), or none
// when the content is no readable image. Decodes no pixels.
[[nodiscard]] std::optional<Dimensions> read_dimensions(std::span<const std::uint8_t> bytes);

// Encodes as baseline JPEG (4:2:0) at the given quality (1 to 100). 16-bit
// samples are scaled to 8 bits and an alpha channel is flattened onto white
// first; grey images give a greyscale JPEG.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg(const Image& image, int quality);

// The same bytes as encode_jpeg(apply_orientation(image, orientation),
// quality), without the turned image ever being made whole: its rows are
// made band by band as the encoder takes them.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg_oriented(const Image& image,
                                                                                      std::uint32_t orientation,
                                                                                      int quality);

}  // namespace vantro_core::image_utils
