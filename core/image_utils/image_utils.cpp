#include "core/image_utils/image_utils.hpp"

#include "core/base/fatal.hpp"
#include "core/image_utils/decoders.hpp"
#include "core/image_utils/exif.hpp"
#include "core/image_utils/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <new>

namespace vantro_core::image_utils {
namespace {

std::uint32_t scaled_side(std::uint32_t side, double ratio) {
    const double scaled = std::round(static_cast<double>(side) * ratio);
    if (scaled < 1.0) return 1;
    if (scaled > 4'294'967'295.0) return 4'294'967'295u;
    return static_cast<std::uint32_t>(scaled);
}

bool swaps_sides(std::optional<std::uint32_t> orientation) {
    return orientation && *orientation >= 5 && *orientation <= 8;
}

// Decodes and orients; `orientation` is the EXIF orientation already read
// from the same bytes.
[[nodiscard]] std::expected<Image, CodecError> decode_with_orientation(std::span<const std::uint8_t> bytes,
                                                         std::optional<std::uint32_t> orientation,
                                                         DecodeRequest request) {
    auto decoded = decode_image(bytes, request);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    if (decoded->oriented_by_codec || !orientation) return std::move(decoded->image);
    try {
        return apply_orientation(std::move(decoded->image), *orientation);
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory_error());
    }
}

// HEIC and AVIF carry their own orientation, applied by the decoder.
bool oriented_by_container(std::span<const std::uint8_t> bytes) {
    const auto format = sniff_format(bytes);
    if (format) return format == PhotoFormat::Heic || format == PhotoFormat::Avif;
    return decoders::is_readable_heif(bytes);
}

// The EXIF orientation the decoded raster still needs, or none.
[[nodiscard]] std::optional<std::uint32_t> orientation_to_apply(std::span<const std::uint8_t> bytes) {
    if (oriented_by_container(bytes)) return std::nullopt;
    return exif::orientation(bytes);
}

// The operations below, without their catch of an allocation that fails.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> make_copies(
    std::span<const std::uint8_t> bytes, std::span<const Resolution> targets);
[[nodiscard]] std::expected<Image, CodecError> clipboard_image(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> join_tiles(std::vector<GridTile> tiles);

}  // namespace

Dimensions fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    const double b = box;
    const double ratio = std::min(b / width, b / height);
    return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

[[nodiscard]] std::expected<Image, CodecError> decode_oriented(std::span<const std::uint8_t> bytes) {
    return decode_with_orientation(bytes, orientation_to_apply(bytes), {});
}

[[nodiscard]] std::optional<Dimensions> display_dimensions(std::span<const std::uint8_t> bytes) {
    auto size = read_dimensions(bytes);
    if (size && swaps_sides(orientation_to_apply(bytes))) std::swap(size->width, size->height);
    return size;
}

[[nodiscard]] std::expected<Image, CodecError> decode_oriented_region(std::span<const std::uint8_t> bytes, PixelRegion region) {
    if (oriented_by_container(bytes)) {
        DecodeRequest request;
        request.region = region;
        auto decoded = decode_image(bytes, request);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return std::move(decoded->image);
    }
    const auto orientation = exif::orientation(bytes);
    const auto stored = read_dimensions(bytes);
    if (!stored) {
        // No header size to plan with: decode whole and crop.
        auto whole = decode_with_orientation(bytes, orientation, {});
        if (!whole) return whole;
        if (!decoders::region_inside(region, whole->width, whole->height)) {
            return std::unexpected(decoders::region_error(region));
        }
        return crop(*whole, region.x, region.y, region.width, region.height);
    }
    const std::uint32_t w = stored->width;
    const std::uint32_t h = stored->height;
    const Dimensions shown = swaps_sides(orientation) ? Dimensions{h, w} : Dimensions{w, h};
    if (!decoders::region_inside(region, shown.width, shown.height)) {
        return std::unexpected(decoders::region_error(region));
    }
    // The stored rectangle that turns into the wanted one.
    const std::uint32_t x0 = region.x;
    const std::uint32_t x1 = region.x + region.width;
    const std::uint32_t y0 = region.y;
    const std::uint32_t y1 = region.y + region.height;
    PixelRegion stored_region;
    switch (orientation.value_or(1)) {
        case 2: stored_region = {w - x1, y0, region.width, region.height}; break;
        case 3: stored_region = {w - x1, h - y1, region.width, region.height}; break;
        case 4: stored_region = {x0, h - y1, region.width, region.height}; break;
        case 5: stored_region = {y0, x0, region.height, region.width}; break;
        case 6: stored_region = {y0, h - x1, region.height, region.width}; break;
        case 7: stored_region = {w - y1, h - x1, region.height, region.width}; break;
        case 8: stored_region = {w - y1, x0, region.height, region.width}; break;
        default: stored_region = region; break;
    }
    DecodeRequest request;
    request.region = stored_region;
    return decode_with_orientation(bytes, orientation, request);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> resize_for_resolution(std::span<const std::uint8_t> bytes,
                                                                            Resolution target) {
    auto copies = derive_copies(bytes, std::span(&target, 1));
    if (!copies) return std::unexpected(std::move(copies).error());
    return std::move(copies->front());
}

[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> derive_copies(
    std::span<const std::uint8_t> bytes, std::span<const Resolution> targets) {
    try {
        return make_copies(bytes, targets);
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("decode image: {}", out_of_memory_error().message));
    }
}

namespace {

[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> make_copies(
    std::span<const std::uint8_t> bytes, std::span<const Resolution> targets) {
    std::vector<std::uint32_t> boxes;  // 0: the full copy
    for (const Resolution target : targets) {
        switch (target) {
            case Resolution::Thumbnail: boxes.push_back(kThumbnailBox); break;
            case Resolution::Screen: boxes.push_back(kScreenBox); break;
            case Resolution::Full: boxes.push_back(0); break;
            case Resolution::Original: impossible("resize to original : cannot");
        }
    }
    const auto orientation = orientation_to_apply(bytes);
    const bool swaps = swaps_sides(orientation);

    // A JPEG is decoded once for all copies, at the smallest DCT scale with
    // a SIMD inverse transform (1/8, 1/4, 1/2 or full) that still covers the
    // largest copy, and a WebP at the same scale by libwebp's own scaling;
    // the sizes still come from the full image.
    DecodeRequest request;
    std::optional<Dimensions> full_size;
    const auto format = sniff_format(bytes);
    if ((format == PhotoFormat::Jpeg || format == PhotoFormat::Webp) && std::ranges::find(boxes, 0u) == boxes.end()) {
        if (const auto stored = read_dimensions(bytes)) {
            full_size = swaps ? Dimensions{stored->height, stored->width} : *stored;
            for (const std::uint32_t box : boxes) {
                const Dimensions wanted = fit_within(full_size->width, full_size->height, box);
                request.min_width = std::max(request.min_width, swaps ? wanted.height : wanted.width);
                request.min_height = std::max(request.min_height, swaps ? wanted.width : wanted.height);
            }
        }
    }
    auto decoded = decode_image(bytes, request);
    if (!decoded) return std::unexpected(fmt::format("decode image: {}", decoded.error().message));
    // Turned on the way into the encoder, so the raster is never turned whole;
    // resampling before the turn gives the pixels of resampling after it.
    const std::uint32_t turn = decoded->oriented_by_codec ? 1 : orientation.value_or(1);
    const bool turn_swaps = turn >= 5 && turn <= 8;
    // Resampling and the encoder both work on the 8-bit opaque image: made
    // once, in place (the encoder would otherwise convert a copy for each
    // copy it encodes at the raster's own size).
    if (decoded->image.depth != SampleDepth::Eight || has_alpha(decoded->image.layout)) {
        decoded->image = to_opaque_eight_bit(std::move(decoded->image));
    }
    const Image& raster = decoded->image;
    if (!full_size) {
        full_size = turn_swaps ? Dimensions{raster.height, raster.width} : Dimensions{raster.width, raster.height};
    }

    // The larger copies first: a smaller one is resampled from the largest
    // raster already made that still holds twice its pixels a side (as a
    // thumbnail is made from a screen copy when there is one), else from the
    // decoded raster.
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        return (boxes[a] == 0 ? UINT32_MAX : boxes[a]) > (boxes[b] == 0 ? UINT32_MAX : boxes[b]);
    });
    std::vector<std::vector<std::uint8_t>> copies(boxes.size());
    std::vector<Image> made;
    made.reserve(boxes.size());
    for (const std::size_t index : order) {
        const std::uint32_t box = boxes[index];
        const Image* picture = &raster;
        if (box != 0 && (full_size->width != box || full_size->height != box)) {
            const Dimensions shown = fit_within(full_size->width, full_size->height, box);
            const Dimensions size = turn_swaps ? Dimensions{shown.height, shown.width} : shown;
            if (size.width != raster.width || size.height != raster.height) {
                const Image* source = &raster;
                for (const Image& larger : made) {
                    if (larger.width >= 2 * size.width && larger.height >= 2 * size.height) source = &larger;
                }
                made.push_back(resize_reduced_lanczos3(*source, size.width, size.height));
                picture = &made.back();
            }
        }
        auto jpeg = encode_jpeg_oriented(*picture, turn, kDerivedJpegQuality);
        if (!jpeg) return std::unexpected(fmt::format("encode jpg: {}", jpeg.error().message));
        copies[index] = std::move(*jpeg);
    }
    return copies;
}

}  // namespace

[[nodiscard]] std::expected<Image, CodecError> load_for_clipboard(std::span<const std::uint8_t> bytes) {
    try {
        return clipboard_image(bytes);
    } catch (const std::bad_alloc&) {
        return std::unexpected(out_of_memory_error());
    }
}

namespace {

[[nodiscard]] std::expected<Image, CodecError> clipboard_image(std::span<const std::uint8_t> bytes) {
    const auto too_many = [](std::uint64_t pixels) {
        return CodecError{fmt::format("the image has {} pixels, more than the {} of a clipboard copy", pixels,
                                      kMaxClipboardSourcePixels)};
    };
    const auto orientation = orientation_to_apply(bytes);
    const auto stored = read_dimensions(bytes);
    if (stored) {
        const std::uint64_t pixels = std::uint64_t{stored->width} * stored->height;
        if (pixels > kMaxClipboardSourcePixels) return std::unexpected(too_many(pixels));
    }

    // The size to hand over, from the full image's size where the header
    // gives it: a reduced-scale decode must not change it.
    std::optional<Dimensions> target;
    if (stored) {
        Dimensions shown = *stored;
        if (swaps_sides(orientation)) std::swap(shown.width, shown.height);
        if (std::max(shown.width, shown.height) > kClipboardBox) {
            target = fit_within(shown.width, shown.height, kClipboardBox);
        }
    }

    // A large JPEG (the common photo) is reduced row by row as it is decoded,
    // in stored orientation, and turned afterwards: the full raster, which
    // costs more to allocate than to average, never exists.
    if (target && sniff_format(bytes) == PhotoFormat::Jpeg) {
        const Dimensions wanted = swaps_sides(orientation) ? Dimensions{target->height, target->width} : *target;
        auto rows = decoders::JpegRows::open(bytes, wanted.width, wanted.height);
        if (!rows) return std::unexpected(std::move(rows.error()));
        decoders::JpegRows& source = **rows;
        if (source.width() >= wanted.width && source.height() >= wanted.height) {
            std::optional<CodecError> failure;
            auto reduced = resize_area_average_rows(source.width(), source.height(), source.layout(), wanted.width,
                                                    wanted.height, [&](std::uint8_t* row) {
                                                        failure = source.read(row);
                                                        return !failure;
                                                    });
            if (!reduced) return std::unexpected(std::move(*failure));
            if (!orientation) return std::move(*reduced);
            return apply_orientation(std::move(*reduced), *orientation);
        }
        // The header's size did not hold: the whole decode below judges.
    }

    auto image = decode_with_orientation(bytes, orientation, {});
    if (!image) return image;
    const std::uint64_t decoded = std::uint64_t{image->width} * image->height;
    if (!stored && decoded > kMaxClipboardSourcePixels) return std::unexpected(too_many(decoded));
    // A raster smaller than its header promised (an unusual or damaged file)
    // is reduced by its own size: averaging never enlarges.
    if (target && (target->width > image->width || target->height > image->height)) target.reset();
    if (!target && std::max(image->width, image->height) > kClipboardBox) {
        target = fit_within(image->width, image->height, kClipboardBox);
    }
    if (!target || (image->width == target->width && image->height == target->height)) return image;
    return resize_area_average(*image, target->width, target->height);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> join_tiles(std::vector<GridTile> tiles) {
    if (tiles.empty()) return std::unexpected(std::string("assemble_tile_grid: empty input"));
    const std::string too_large = "assemble_tile_grid: image too large";

    // The canvas is planned from the tiles' headers, and each tile is decoded
    // and drawn in turn: no more than one tile's raster is held beside it.
    std::vector<Dimensions> sizes;
    sizes.reserve(tiles.size());
    std::map<std::uint32_t, std::uint32_t> column_widths;
    std::map<std::uint32_t, std::uint32_t> row_heights;
    std::uint64_t tile_pixels = 0;
    std::uint64_t largest_tile = 0;
    for (const GridTile& tile : tiles) {
        const auto size = read_dimensions(tile.image);
        if (!size) {
            auto decoded = decode_image(tile.image);
            return std::unexpected(fmt::format("tile decode: {}", decoded ? "the header states no size"
                                                                           : decoded.error().message));
        }
        const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
        tile_pixels += pixels;
        if (tile_pixels > kMaxDecodedPixels) return std::unexpected(too_large);
        largest_tile = std::max(largest_tile, pixels);
        column_widths.try_emplace(tile.column, size->width);
        row_heights.try_emplace(tile.row, size->height);
        sizes.push_back(*size);
    }
    // Keys are distinct and sorted: the largest below the count means 0..count-1.
    if (column_widths.rbegin()->first >= column_widths.size() || row_heights.rbegin()->first >= row_heights.size()) {
        return std::unexpected(std::string("assemble_tile_grid: gap in tile positions"));
    }

    std::vector<std::uint64_t> left;
    std::uint64_t width = 0;
    for (const auto& [column, w] : column_widths) {
        left.push_back(width);
        width += w;
    }
    std::vector<std::uint64_t> top;
    std::uint64_t height = 0;
    for (const auto& [row, h] : row_heights) {
        top.push_back(height);
        height += h;
    }
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels || width * height > kMaxDecodedPixels) {
        return std::unexpected(too_large);
    }

    // The canvas, one tile's raster as decoded and as RGB, and the joined
    // JPEG (no larger than the canvas) at once, against the memory budget
    // of the tiles' image data together.
    // The tiles' image data is counted only when the allowance alone does not
    // cover it, as a single decode's is.
    const std::uint64_t canvas_bytes = width * height * 3;
    const std::uint64_t needed = 2 * canvas_bytes + largest_tile * (4 + 3);
    if (needed > kDecodeMemoryAllowance) {
        std::uint64_t image_data = 0;
        for (const GridTile& tile : tiles) image_data += image_data_bytes(tile.image);
        if (needed > decode_memory_budget(image_data)) return std::unexpected(too_large);
    }
    Image canvas = Image::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                PixelLayout::Rgb);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        auto decoded = decode_image(tiles[i].image);
        if (!decoded) return std::unexpected(fmt::format("tile decode: {}", decoded.error().message));
        if (decoded->image.width != sizes[i].width || decoded->image.height != sizes[i].height) {
            return std::unexpected(fmt::format("tile decode: decoded size {}x{} differs from the stated {}x{}",
                                               decoded->image.width, decoded->image.height, sizes[i].width,
                                               sizes[i].height));
        }
        tiles[i].image = {};
        const Image rgb = to_rgb8(std::move(decoded->image));
        const std::uint64_t x0 = left[tiles[i].column];
        const std::uint64_t y0 = top[tiles[i].row];
        if (x0 >= width || y0 >= height) continue;
        const auto copy_w = static_cast<std::size_t>(std::min<std::uint64_t>(rgb.width, width - x0));
        const auto copy_h = static_cast<std::uint32_t>(std::min<std::uint64_t>(rgb.height, height - y0));
        for (std::uint32_t y = 0; y < copy_h; ++y) {
            std::memcpy(canvas.row(static_cast<std::uint32_t>(y0) + y) + x0 * 3, rgb.row(y), copy_w * 3);
        }
    }
    auto jpeg = encode_jpeg(canvas, kJoinedJpegQuality);
    if (!jpeg) return std::unexpected(fmt::format("encode: {}", jpeg.error().message));
    return std::move(*jpeg);
}

}  // namespace

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> assemble_tile_grid(std::vector<GridTile> tiles) {
    try {
        return join_tiles(std::move(tiles));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("tile decode: {}", out_of_memory_error().message));
    }
}

}  // namespace vantro_core::image_utils
