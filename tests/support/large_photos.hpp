// Large legitimate photos for the memory budget's tests and benches: skies
// from deep blue to pale with the mild noise a sensor leaves, which compress
// far better than the memory they decode into, and their full copies' tiles
// as a sender cuts them.
#pragma once

#include "core/image_utils/image_utils.hpp"

#include <cstdint>
#include <vector>

namespace vantro_test {

struct LargePhoto {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    int grain;  // noise of +-grain levels a sample
};

// Smooth 60 and 108 MP skies (rasters about 180 times their image data as
// q80 tiles) and a 200 MP one with grain (about 43 times).
const std::vector<LargePhoto>& large_photos();

// The pixels of the photo from (x0, y0), w x h of them, 8-bit RGB.
vantro_core::image_utils::Image sky(const LargePhoto& photo, std::uint32_t x0, std::uint32_t y0, std::uint32_t w,
                                    std::uint32_t h);

// The full copy's tiles: 1024-pixel squares at quality 80 made by the
// program's own encoder. With `every_tile` false, the tiles of one size share
// the bytes of one made at the photo's middle (for a plan, which reads only
// headers and image data, these differ little from tile to tile of a sky).
std::vector<vantro_core::image_utils::GridTile> tiles_of(const LargePhoto& photo, bool every_tile);

}  // namespace vantro_test
