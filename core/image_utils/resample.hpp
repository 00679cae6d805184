// Resampling of a raster to a new pixel size: the Lanczos filter of radius 3
// (stored thumbnail and screen copies) and the area-averaging downscale (the
// clipboard image). Both keep the layout and sample depth; alpha is filtered
// like any other channel. Pure functions, safe on any thread.
#pragma once

#include "core/image_utils/image.hpp"

namespace vantro_core::image_utils {

// Resamples to exactly width x height (each at least 1) with a Lanczos
// windowed sinc of radius 3, widened by the scale factor when shrinking so
// that every source pixel contributes. Enlarges as well as shrinks.
Image resize_lanczos3(const Image& image, std::uint32_t width, std::uint32_t height);

// Shrinks to width x height (each at least 1 and at most the source's) by
// averaging, for each target pixel, the source area it covers (fractional
// pixels weighted by the part covered).
Image resize_area_average(const Image& image, std::uint32_t width, std::uint32_t height);

}  // namespace vantro_core::image_utils
