// Resampling of a raster to a new pixel size: the Lanczos filter of radius 3
// (stored thumbnail and screen copies) and the area-averaging downscale (the
// clipboard image). Both keep the layout and sample depth; alpha is filtered
// like any other channel. Pure functions, safe on any thread.
#pragma once

#include "core/image_utils/image.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace vantro_core::image_utils {

// Resamples to exactly width x height (each at least 1) with a Lanczos
// windowed sinc of radius 3, widened by the scale factor when shrinking so
// that every source pixel contributes. Enlarges as well as shrinks.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

// resize_lanczos3 after a reduction by area averaging to a whole fraction
// 1/k of the source, k the largest that leaves the filter at least twice the
// target on both sides, as a reduced DCT scale of the decoder would: the
// filter's taps then cover at most about six source pixels a side.
Image resize_reduced_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

// Shrinks to width x height (each at least 1 and at most the source's) by
// averaging, for each target pixel, the source area it covers (fractional
// pixels weighted by the part covered).
Image resize_area_average(const Image& image, std::uint32_t width, std::uint32_t height);

// resize_area_average of an 8-bit image that is handed in row by row, top
// to bottom, so that the whole source is never in memory: `next_row` fills
// one source row (width x channels bytes) and answers false to stop, which
// answers none. The same pixels as resize_area_average of the whole image.
[[nodiscard]] std::optional<Image> resize_area_average_rows(std::uint32_t in_width, std::uint32_t in_height,
                                                            PixelLayout layout, std::uint32_t width,
                                                            std::uint32_t height,
                                                            const std::function<bool(std::uint8_t* row)>& next_row);

// The arithmetic under the resamplers, chosen by what the processor runs:
// every kernel gives the same integers, so that tests can hold each one
// against the plain one.
enum class ResampleKernel { Plain, Avx2, Avx512 };

// The kernels this processor runs, the plain one first.
[[nodiscard]] std::vector<ResampleKernel> available_resample_kernels();

// Makes this thread's resampling use `kernel` (one of
// available_resample_kernels()) while the object lives.
class ScopedResampleKernel {
public:
    explicit ScopedResampleKernel(ResampleKernel kernel);
    ~ScopedResampleKernel();
    ScopedResampleKernel(const ScopedResampleKernel&) = delete;
    ScopedResampleKernel& operator=(const ScopedResampleKernel&) = delete;

private:
    std::optional<ResampleKernel> previous_;
};

}  // namespace vantro_core::image_utils
