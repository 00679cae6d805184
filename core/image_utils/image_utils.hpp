// The photo toolkit: decoding in display orientation, the derived sizes of a
// photo, the clipboard image and the join of the tiles of a full-size photo.
// The format, EXIF and capture-time operations live beside it in
// photo_format.hpp and capture_time.hpp.
//
// Every operation is a pure function of a buffer holding a whole image file:
// nothing here opens files or keeps state, and every operation may run on any
// thread at once.
#pragma once

#include "core/base/enums.hpp"
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/codec.hpp"
#include "core/image_utils/image.hpp"
#include "core/image_utils/photo_format.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vantro_core::image_utils {

// The bounding boxes of the derived copies.
inline constexpr std::uint32_t kThumbnailBox = 256;
inline constexpr std::uint32_t kScreenBox = 1024;
inline constexpr std::uint32_t kClipboardBox = 1024;
// JPEG quality of derived copies and tiles, and of a photo joined from tiles.
inline constexpr int kDerivedJpegQuality = 80;
inline constexpr int kJoinedJpegQuality = 90;

// The size of a width x height image scaled to touch the box x box square:
// r = min(box / width, box / height) in double precision, each side
// round(side * r) half away from zero and at least 1. Smaller images grow.
Dimensions fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Decodes the image (format from the content) and turns it to display
// orientation: HEIC and AVIF by their own container properties, every other
// format by the EXIF Orientation of the primary image (see
// apply_orientation). A missing or damaged EXIF block leaves the image as
// decoded. Fails with the codec's error.
[[nodiscard]] std::expected<Image, CodecError> decode_oriented(std::span<const std::uint8_t> bytes);

// The pixel size of the image in display orientation, from its header (no
// pixels are decoded), or none when the content is no readable image.
[[nodiscard]] std::optional<Dimensions> display_dimensions(std::span<const std::uint8_t> bytes);

// The given rectangle of the image in display orientation: the same pixels as
// cropping decode_oriented's result, but a JPEG decodes only the stored rows
// it needs. A region outside the image is a CodecError.
[[nodiscard]] std::expected<Image, CodecError> decode_oriented_region(std::span<const std::uint8_t> bytes, PixelRegion region);

// The JPEG bytes (quality 80, display orientation) of the derived copy:
// `Thumbnail` fits 256 x 256 and `Screen` 1024 x 1024 (fit_within; an image
// of exactly the box is not resampled; others are resampled with Lanczos 3),
// `Full` keeps the decoded size. 16-bit images are reduced to 8 bits and
// alpha is flattened onto white. Errors: "decode image: {}", "encode jpg: {}"
// with the codec's message. Asking for `Original` is a contract violation and
// stops the program.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> resize_for_resolution(std::span<const std::uint8_t> bytes,
                                                                            Resolution target);

// The copies of resize_for_resolution for several targets of one photo, in
// their order, from a single decode: a JPEG is decoded at the smallest of
// the scales 1/8, 1/4, 1/2 and 1 that covers the largest of them, and a
// smaller copy is resampled from a larger one's raster when that holds twice
// its pixels a side. Fails as resize_for_resolution does, on the first copy
// that cannot be made.
[[nodiscard]] std::expected<std::vector<std::vector<std::uint8_t>>, std::string> derive_copies(
    std::span<const std::uint8_t> bytes, std::span<const Resolution> targets);

// The most pixels (width x height as the header states them) of a photo that
// load_for_clipboard decodes: well below the decoders' own budget, since a
// clipboard copy is a small image and the photo is decoded on a command's
// task while the page waits.
inline constexpr std::uint64_t kMaxClipboardSourcePixels = std::uint64_t{1} << 27;

// The image for the clipboard: decoded with orientation, and when its larger
// side exceeds 1024, reduced by area averaging to fit_within(1024). Never
// enlarged. A larger JPEG is decoded at the smallest of the scales 1/8, 1/4,
// 1/2 and 1 that is still no smaller than the target, and averaged down to it
// row by row as it is decoded (the full raster is never held). Fails with the
// codec's error, or "the image has {} pixels, more than the {} of a clipboard
// copy" above kMaxClipboardSourcePixels (before any pixel is decoded when
// the header states the size).
[[nodiscard]] std::expected<Image, CodecError> load_for_clipboard(std::span<const std::uint8_t> bytes);

// One tile of a full-size photo: its grid position and its image file.
struct GridTile {
    std::uint32_t column = 0;
    std::uint32_t row = 0;
    std::vector<std::uint8_t> image;
};

// How assemble_tile_grid joins a list of tiles, planned from their headers
// alone (read_dimensions; no pixel is decoded): the canvas, where each
// column and row starts, each tile's stated size, and the memory the join
// sets aside at most besides its output (one band, that is one row of the
// grid across the canvas, 3 bytes a pixel; the parts of tiles taller than
// their row kept for the bands below; one tile's decode; the encoder's
// buffers).
struct TileGridPlan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> column_left;  // by column
    std::vector<std::uint32_t> row_top;      // by row
    std::vector<std::uint32_t> row_height;   // by row: the bands
    std::vector<Dimensions> tile_sizes;      // in the order of the list
    std::uint64_t band_bytes = 0;
    std::uint64_t held_bytes = 0;  // the most kept for lower bands at once
    std::uint64_t tile_bytes = 0;  // the largest tile's decode
    std::uint64_t encoder_bytes = 0;
    [[nodiscard]] std::uint64_t memory_bytes() const { return band_bytes + held_bytes + tile_bytes + encoder_bytes; }
};

// The memory counted for one tile's decode, a pixel: its raster at up to
// 8 bytes (16-bit RGBA) and its 8-bit RGB form, which also covers a
// progressive JPEG tile's coefficients (3 bytes a pixel at 4:2:0, 6 at
// 4:4:4) beside its RGB raster.
inline constexpr std::uint64_t kTileDecodeBytesPerPixel = 11;

// The plan, or assemble_tile_grid's refusal: "assemble_tile_grid: empty
// input", "tile decode: {}" (a header that states no size), "assemble_tile_grid:
// gap in tile positions", "assemble_tile_grid: image too large" (the tiles
// together or the canvas beyond the decoding limit, or the plan's memory
// beyond decode_memory_budget of the tiles' image data together, counted
// only when the plan needs more than the allowance).
[[nodiscard]] std::expected<TileGridPlan, std::string> plan_tile_grid(std::span<const GridTile> tiles);

// Joins tiles into one JPEG (quality 90). Each column is as wide as the first
// tile met in it and each row as high as the first tile met in it; tiles are
// drawn in list order onto a black 8-bit RGB canvas (later tiles win where
// they overlap, a tile taller or wider than its row or column included; what
// falls outside the canvas is cut off). The bytes are those of encode_jpeg of
// that canvas, but the canvas is never made whole: it goes to the encoder
// one row of the grid at a time, each tile decoded once, in the band of its
// row, and what a tile holds below its row kept for the bands it reaches.
// Errors: plan_tile_grid's, then "tile decode: {}" (codec message, of the
// first tile in list order that does not decode; a tile whose raster
// differs from its header is one), "assemble_tile_grid: image too large"
// (the output beyond what the budget leaves: the output is held twice while
// it is handed over), "encode: {}" (codec message).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> assemble_tile_grid(std::vector<GridTile> tiles);

}  // namespace vantro_core::image_utils
