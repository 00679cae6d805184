// Image: a decoded raster, and the pixel operations that do not resample
// (orientation, crop, sample-depth and layout conversion).
//
// Samples are stored row by row from the top, left to right, with no padding
// between rows; a pixel's channels are interleaved in the order of its layout
// (grey; grey, alpha; red, green, blue; red, green, blue, alpha). 16-bit
// samples are stored in the machine's own byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantro_core::image_utils {

enum class PixelLayout { Gray, GrayAlpha, Rgb, Rgba };
enum class SampleDepth { Eight, Sixteen };

std::size_t channel_count(PixelLayout layout);
bool has_alpha(PixelLayout layout);

// An image's samples go back to its thread's sample pool (sample_pool.hpp)
// when it goes or takes other samples, and the rasters made here take theirs
// from it: one photo after another, the same memory serves.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelLayout layout = PixelLayout::Rgb;
    SampleDepth depth = SampleDepth::Eight;
    std::vector<std::uint8_t> samples;

    Image() = default;
    Image(const Image&) = default;
    Image(Image&&) noexcept = default;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // A raster of the given shape with every sample zero (black, transparent).
    static Image blank(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                       SampleDepth depth = SampleDepth::Eight);
    // A raster of the given shape whose samples are not set, for a caller
    // that writes every one of them before any is read.
    static Image unset(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                       SampleDepth depth = SampleDepth::Eight);

    std::size_t channels() const { return channel_count(layout); }
    std::size_t bytes_per_sample() const { return depth == SampleDepth::Eight ? 1 : 2; }
    std::size_t bytes_per_pixel() const { return channels() * bytes_per_sample(); }
    std::size_t row_bytes() const { return bytes_per_pixel() * width; }
    std::uint8_t* row(std::uint32_t y) { return samples.data() + row_bytes() * y; }
    const std::uint8_t* row(std::uint32_t y) const { return samples.data() + row_bytes() * y; }
};

// The EXIF orientation operations: 2 mirror left to right, 3 rotate 180°,
// 4 mirror top to bottom, 5 rotate 90° clockwise then mirror left to right,
// 6 rotate 90° clockwise, 7 rotate 270° clockwise then mirror left to right,
// 8 rotate 270° clockwise. 5 to 8 swap width and height. Any other value
// (1, 0, 9, ...) returns the image unchanged.
Image apply_orientation(Image image, std::uint32_t orientation);

// Rows [first_row, first_row + count) of apply_orientation(image,
// orientation), written one after another into `out`, which holds that many
// rows of the turned image: a turned image can be handed on in bands without
// being made whole. Rows outside the turned image are an impossible state.
void oriented_rows(const Image& image, std::uint32_t orientation, std::uint32_t first_row, std::uint32_t count,
                   std::uint8_t* out);

// The region from (x, y) of the given size. The region must lie inside the
// image (checked: a region outside is an impossible state).
Image crop(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height);

// The image with 8-bit samples: 16-bit samples are scaled to 0..255 with rounding.
Image to_eight_bit(Image image);

// The image as 8-bit grey or RGB, ready for a JPEG encoder: 16-bit samples
// are scaled down and an alpha channel is flattened onto a white background.
Image to_opaque_eight_bit(Image image);

// The image as 8-bit RGB (grey is spread to three channels, alpha flattened
// onto white).
Image to_rgb8(Image image);

}  // namespace vantro_core::image_utils
