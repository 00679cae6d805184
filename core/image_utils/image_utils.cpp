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

const std::string kTooLarge = "assemble_tile_grid: image too large";

// A tile once decoded, as 8-bit RGB, with the size its header stated.
[[nodiscard]] std::expected<Image, std::string> decode_tile(std::span<const std::uint8_t> bytes, Dimensions stated) {
    auto decoded = decode_image(bytes);
    if (!decoded) return std::unexpected(fmt::format("tile decode: {}", decoded.error().message));
    if (decoded->image.width != stated.width || decoded->image.height != stated.height) {
        return std::unexpected(fmt::format("tile decode: decoded size {}x{} differs from the stated {}x{}",
                                           decoded->image.width, decoded->image.height, stated.width,
                                           stated.height));
    }
    return to_rgb8(std::move(decoded->image));
}

// The part of a tile below the band of its row, kept for the bands it
// reaches: its columns inside the canvas, its rows from `top` down to the
// canvas's bottom or its own.
struct Spill {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    Image rows;
};

// The canvas band by band, for the encoder: each band is black, then every
// tile that reaches it is drawn in list order.
class TileBands final : public decoders::BandSource {
public:
    TileBands(std::vector<GridTile>& tiles, const TileGridPlan& plan) : tiles_(tiles), plan_(plan) {
        by_row_.resize(plan.row_top.size());
        for (std::size_t i = 0; i < tiles.size(); ++i) by_row_[tiles[i].row].push_back(i);
        decoded_.assign(tiles.size(), false);
        band_.resize(static_cast<std::size_t>(plan.band_bytes));
    }

    Band next(std::uint32_t first_row) override {
        if (row_ >= plan_.row_top.size() || plan_.row_top[row_] != first_row) {
            failure_ = "encode: the encoder asked for rows out of order";
            return {};
        }
        const std::uint32_t band_top = plan_.row_top[row_];
        const std::uint32_t band_rows = plan_.row_height[row_];
        const std::uint32_t band_end = band_top + band_rows;
        const std::size_t row_bytes = std::size_t{plan_.width} * 3;
        std::memset(band_.data(), 0, row_bytes * band_rows);
        // Draws `rows` (its rows from canvas row `top` on, its columns from
        // canvas column `left` on, both already inside the canvas) where they
        // fall into this band.
        const auto draw = [&](const Image& rows, std::uint32_t left, std::uint32_t top) {
            const std::uint32_t from = std::max(top, band_top);
            const std::uint32_t to = std::min<std::uint64_t>(std::uint64_t{top} + rows.height, band_end);
            const std::size_t width = std::min<std::uint64_t>(rows.width, plan_.width - left);
            for (std::uint32_t y = from; y < to; ++y) {
                std::memcpy(band_.data() + row_bytes * (y - band_top) + std::size_t{left} * 3, rows.row(y - top),
                            width * 3);
            }
        };
        // This row's tiles and the parts kept from rows above, merged in
        // list order.
        const std::vector<std::size_t>& own = by_row_[row_];
        auto kept = spills_.begin();
        std::vector<std::pair<std::size_t, Spill>> new_spills;
        for (std::size_t k = 0; k < own.size() || kept != spills_.end();) {
            if (kept != spills_.end() && (k == own.size() || kept->first < own[k])) {
                draw(kept->second.rows, kept->second.left, kept->second.top);
                if (kept->second.top + kept->second.rows.height <= band_end) {
                    kept = spills_.erase(kept);
                } else {
                    ++kept;
                }
                continue;
            }
            const std::size_t index = own[k++];
            auto tile = decode_tile(tiles_[index].image, plan_.tile_sizes[index]);
            if (!tile) {
                failure_ = first_failure(index, std::move(tile.error()));
                return {};
            }
            decoded_[index] = true;
            // Counted before its bytes go (a scan far cheaper than the
            // decode): the output's room may need it later.
            drawn_image_data_ += image_data_bytes(tiles_[index].image);
            tiles_[index].image = {};
            const std::uint32_t left = plan_.column_left[tiles_[index].column];
            draw(*tile, left, band_top);
            const std::uint64_t bottom = std::min<std::uint64_t>(std::uint64_t{band_top} + tile->height, plan_.height);
            if (bottom > band_end) {
                const auto width = static_cast<std::uint32_t>(std::min<std::uint64_t>(tile->width, plan_.width - left));
                const auto height = static_cast<std::uint32_t>(bottom - band_end);
                Image rows = Image::unset(width, height, PixelLayout::Rgb);
                for (std::uint32_t y = 0; y < height; ++y) {
                    std::memcpy(rows.row(y), tile->row(band_rows + y), std::size_t{width} * 3);
                }
                new_spills.emplace_back(index, Spill{left, band_end, std::move(rows)});
            }
        }
        for (auto& [index, spill] : new_spills) spills_.emplace(index, std::move(spill));
        ++row_;
        return {band_.data(), band_rows};
    }

    std::uint64_t output_room() noexcept override {
        // The output is held twice while it is handed over, beside all the
        // plan counts. The image data is counted only once the output needs
        // more than the allowance leaves, as a single decode's is.
        const std::uint64_t used = plan_.memory_bytes();
        const auto room = [&](std::uint64_t budget) { return budget > used ? (budget - used) / 2 : 0; };
        if (!asked_) {
            asked_ = true;
            return room(kDecodeMemoryAllowance);
        }
        std::uint64_t image_data = drawn_image_data_;
        for (std::size_t i = 0; i < tiles_.size(); ++i) {
            if (!decoded_[i]) image_data += image_data_bytes(tiles_[i].image);
        }
        return room(decode_memory_budget(image_data));
    }

    // The first failure in list order: a tile before `index` not decoded yet
    // (one of a later row) is decoded now, once, to see whether it fails too.
    [[nodiscard]] std::string first_failure(std::size_t index, std::string failure) {
        for (std::size_t i = 0; i < index; ++i) {
            if (decoded_[i]) continue;
            auto tile = decode_tile(tiles_[i].image, plan_.tile_sizes[i]);
            decoded_[i] = true;
            if (!tile) return std::move(tile.error());
        }
        return failure;
    }

    // After the encoder failed on its own: the failure of a tile not yet
    // decoded comes first, as it would had every tile been drawn before the
    // encoding.
    [[nodiscard]] std::string undecoded_failure_or(std::string failure) {
        return first_failure(tiles_.size(), std::move(failure));
    }

    [[nodiscard]] const std::string& failure() const { return failure_; }

private:
    std::vector<GridTile>& tiles_;
    const TileGridPlan& plan_;
    std::vector<std::vector<std::size_t>> by_row_;
    std::vector<bool> decoded_;
    std::vector<std::uint8_t> band_;
    std::map<std::size_t, Spill> spills_;  // by list index
    std::size_t row_ = 0;
    std::string failure_;
    std::uint64_t drawn_image_data_ = 0;
    bool asked_ = false;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> join_tiles(std::vector<GridTile> tiles) {
    auto planned = plan_tile_grid(tiles);
    if (!planned) return std::unexpected(std::move(planned.error()));
    const TileGridPlan& plan = *planned;
    TileBands bands(tiles, plan);
    auto jpeg = decoders::encode_jpeg_bands(plan.width, plan.height, kJoinedJpegQuality, bands);
    if (jpeg) return std::move(*jpeg);
    if (jpeg.error().source_failed) return std::unexpected(bands.failure());
    if (jpeg.error().output_too_large) return std::unexpected(bands.undecoded_failure_or(kTooLarge));
    return std::unexpected(bands.undecoded_failure_or(fmt::format("encode: {}", jpeg.error().error.message)));
}

}  // namespace

[[nodiscard]] std::expected<TileGridPlan, std::string> plan_tile_grid(std::span<const GridTile> tiles) {
    if (tiles.empty()) return std::unexpected(std::string("assemble_tile_grid: empty input"));
    TileGridPlan plan;
    plan.tile_sizes.reserve(tiles.size());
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
        if (tile_pixels > kMaxDecodedPixels) return std::unexpected(kTooLarge);
        largest_tile = std::max(largest_tile, pixels);
        column_widths.try_emplace(tile.column, size->width);
        row_heights.try_emplace(tile.row, size->height);
        plan.tile_sizes.push_back(*size);
    }
    // Keys are distinct and sorted: the largest below the count means 0..count-1.
    if (column_widths.rbegin()->first >= column_widths.size() || row_heights.rbegin()->first >= row_heights.size()) {
        return std::unexpected(std::string("assemble_tile_grid: gap in tile positions"));
    }
    std::uint64_t width = 0;
    for (const auto& [column, w] : column_widths) {
        if (width > kMaxDecodedPixels) return std::unexpected(kTooLarge);
        plan.column_left.push_back(static_cast<std::uint32_t>(width));
        width += w;
    }
    std::uint64_t height = 0;
    std::uint32_t tallest_row = 0;
    for (const auto& [row, h] : row_heights) {
        if (height > kMaxDecodedPixels) return std::unexpected(kTooLarge);
        plan.row_top.push_back(static_cast<std::uint32_t>(height));
        plan.row_height.push_back(h);
        tallest_row = std::max(tallest_row, h);
        height += h;
    }
    if (width > kMaxDecodedPixels || height > kMaxDecodedPixels || width * height > kMaxDecodedPixels) {
        return std::unexpected(kTooLarge);
    }
    plan.width = static_cast<std::uint32_t>(width);
    plan.height = static_cast<std::uint32_t>(height);

    // What a tile taller than its row keeps for the bands below, from the
    // band of its row to the last band it reaches: the most at once is the
    // largest sum over the bands.
    const std::size_t rows = plan.row_top.size();
    std::vector<std::int64_t> change(rows + 1, 0);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const std::uint32_t row = tiles[i].row;
        const std::uint64_t band_end = std::uint64_t{plan.row_top[row]} + plan.row_height[row];
        const std::uint64_t bottom = std::min<std::uint64_t>(plan.row_top[row] + std::uint64_t{plan.tile_sizes[i].height},
                                                             height);
        if (bottom <= band_end) continue;
        const std::uint64_t kept_width =
            std::min<std::uint64_t>(plan.tile_sizes[i].width, width - plan.column_left[tiles[i].column]);
        const auto bytes = static_cast<std::int64_t>((bottom - band_end) * kept_width * 3);
        // The last band holding row bottom - 1.
        const auto last = static_cast<std::size_t>(
            std::upper_bound(plan.row_top.begin(), plan.row_top.end(), static_cast<std::uint32_t>(bottom - 1)) -
            plan.row_top.begin() - 1);
        change[row] += bytes;
        change[last + 1] -= bytes;
    }
    std::int64_t held = 0;
    for (std::size_t r = 0; r < rows; ++r) {
        held += change[r];
        plan.held_bytes = std::max(plan.held_bytes, static_cast<std::uint64_t>(held));
    }
    plan.band_bytes = width * tallest_row * 3;
    plan.tile_bytes = largest_tile * kTileDecodeBytesPerPixel;
    plan.encoder_bytes = decoders::jpeg_encoder_bytes(plan.width);

    // Against the budget of the tiles' image data together, counted only
    // when the allowance alone does not cover the plan, as a single decode's.
    const std::uint64_t needed = plan.memory_bytes();
    if (needed > kDecodeMemoryAllowance) {
        std::uint64_t image_data = 0;
        for (const GridTile& tile : tiles) image_data += image_data_bytes(tile.image);
        if (needed > decode_memory_budget(image_data)) return std::unexpected(kTooLarge);
    }
    return plan;
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> assemble_tile_grid(std::vector<GridTile> tiles) {
    try {
        return join_tiles(std::move(tiles));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fmt::format("tile decode: {}", out_of_memory_error().message));
    }
}

}  // namespace vantro_core::image_utils
