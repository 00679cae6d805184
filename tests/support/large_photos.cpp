/*
 * Makes synthetic sky photos and their JPEG tiles one rectangle at a time, so the full raster is
 * never held. tiles_of walks the grid and calls sky for each tile it encodes; sky takes the
 * gradient from the position in the whole photo, so neighbouring tiles continue one another. The
 * noise is seeded from the rectangle's corner alone, which makes repeated calls give identical
 * pixels.
 */
#include "tests/support/large_photos.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <utility>

namespace vantro_test {
namespace iu = vantro_core::image_utils;

const std::vector<LargePhoto>& large_photos() {
    static const std::vector<LargePhoto> photos{
        {"smooth 60 MP", 9504, 6336, 1},
        {"smooth 108 MP", 12000, 9000, 1},
        {"grainy 200 MP", 16320, 12240, 7},
    };
    return photos;
}

iu::Image sky(const LargePhoto& photo, std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h) {
    iu::Image image = iu::Image::unset(w, h, iu::PixelLayout::Rgb);
    // The xorshift steps below would stay at zero from a zero seed; corners within the listed
    // photos give numbers far too small to cancel the constant's high bits.
    std::uint32_t noise = 2463534242u ^ (x0 * 31 + y0);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = image.row(y);
        const double fy = static_cast<double>(y0 + y) / photo.height;
        for (std::uint32_t x = 0; x < w; ++x) {
            const double fx = static_cast<double>(x0 + x) / photo.width;
            const std::array<double, 3> base{40 + 150 * fy + 10 * fx, 90 + 110 * fy, 200 + 40 * fy - 15 * fx};
            for (int c = 0; c < 3; ++c) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // With grain 7 the remainder runs from 0 to 14, so the noise runs from -7 to 7.
                const int grain = photo.grain == 0 ? 0
                                                   : static_cast<int>(noise % (2 * photo.grain + 1)) - photo.grain;
                row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(static_cast<int>(base[c]) + grain, 0, 255));
            }
        }
    }
    return image;
}

std::vector<iu::GridTile> tiles_of(const LargePhoto& photo, bool every_tile) {
    constexpr std::uint32_t side = 1024;
    // Rounded up so that a partial last column counts: a width of 9504 gives 10 columns, the last
    // 288 pixels wide.
    const std::uint32_t columns = (photo.width + side - 1) / side;
    const std::uint32_t rows = (photo.height + side - 1) / side;
    std::vector<iu::GridTile> tiles;
    std::vector<std::pair<iu::Dimensions, std::vector<std::uint8_t>>> made;
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t w = std::min(side, photo.width - c * side);
            const std::uint32_t h = std::min(side, photo.height - r * side);
            const auto same = std::ranges::find_if(made, [&](const auto& m) { return m.first == iu::Dimensions{w, h}; });
            if (!every_tile && same != made.end()) {
                tiles.push_back({c, r, same->second});
                continue;
            }
            // A shared tile starts at the photo's middle, or further back where it would cross the
            // edge.
            const std::uint32_t x0 = every_tile ? c * side : std::min(photo.width - w, photo.width / 2);
            const std::uint32_t y0 = every_tile ? r * side : std::min(photo.height - h, photo.height / 2);
            auto jpeg = iu::encode_jpeg(sky(photo, x0, y0, w, h), iu::kDerivedJpegQuality);
            if (!jpeg) {
                std::fprintf(stderr, "large_photos: a tile does not encode: %s\n", jpeg.error().message.c_str());
                std::abort();
            }
            // Copied here because the next line moves the bytes out of jpeg.
            if (!every_tile) made.emplace_back(iu::Dimensions{w, h}, *jpeg);
            tiles.push_back({c, r, std::move(*jpeg)});
        }
    }
    return tiles;
}

}  // namespace vantro_test
