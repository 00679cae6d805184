// The image decoders on any bytes, under the program's own pixel budget.
//
// Every decoder either fails with a message or gives a raster whose size is
// within kMaxDecodedPixels and whose samples fill it exactly; the header-only
// size reading agrees with the decoded size; decoding in display orientation,
// a reduced-size request, a region and the thumbnail follow from the same
// image. Small images only go through the slower derived operations.

#include "core/image_utils/codec.hpp"
#include "core/image_utils/image_utils.hpp"
#include "fuzz/harness.hpp"

namespace {

namespace iu = vantro_core::image_utils;
using vantro_fuzz::check;

void sound(const iu::Image& image) {
    check(image.width > 0 && image.height > 0, "a raster is not empty");
    check(std::uint64_t{image.width} * image.height <= iu::kMaxDecodedPixels, "a raster keeps to the pixel budget");
    check(image.samples.size() == image.row_bytes() * image.height, "a raster's samples fill it");
}

template <typename T>
void sound_or_message(const std::expected<T, iu::CodecError>& result) {
    if (!result) check(!result.error().message.empty(), "a codec error has a message");
}

// Beyond this many pixels only decoding itself is tried: resampling a large
// raster takes long enough to slow fuzzing down for nothing new.
constexpr std::uint64_t kDerivedPixels = 512 * 512;

}  // namespace

VANTRO_FUZZ_ENTRY(data, size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto dimensions = iu::read_dimensions(bytes);
    const auto decoded = iu::decode_image(bytes);
    sound_or_message(decoded);
    if (!decoded) {
        (void)iu::display_dimensions(bytes);
        return 0;
    }
    const iu::Image& image = decoded->image;
    sound(image);
    if (dimensions) {
        check(dimensions->width == image.width && dimensions->height == image.height,
              "the header's size is the decoded size");
    }
    if (std::uint64_t{image.width} * image.height > kDerivedPixels) return 0;

    const auto oriented = iu::decode_oriented(bytes);
    sound_or_message(oriented);
    if (oriented) {
        sound(*oriented);
        if (const auto display = iu::display_dimensions(bytes)) {
            check(display->width == oriented->width && display->height == oriented->height,
                  "the display size is the oriented size");
        }
        const iu::PixelRegion region{oriented->width / 4, oriented->height / 4, (oriented->width + 1) / 2,
                                     (oriented->height + 1) / 2};
        const auto part = iu::decode_oriented_region(bytes, region);
        sound_or_message(part);
        if (part) check(part->width == region.width && part->height == region.height, "a region has its size");
    }
    iu::DecodeRequest reduced;
    reduced.min_width = (image.width + 3) / 4;
    reduced.min_height = (image.height + 3) / 4;
    if (const auto smaller = iu::decode_image(bytes, reduced)) {
        sound(smaller->image);
        check(smaller->image.width >= reduced.min_width && smaller->image.height >= reduced.min_height,
              "a reduced decode is at least the size asked for");
    }
    if (auto thumbnail = iu::resize_for_resolution(bytes, vantro_core::Resolution::Thumbnail); !thumbnail) {
        check(!thumbnail.error().empty(), "a resize error has a text");
    }
    return 0;
}
