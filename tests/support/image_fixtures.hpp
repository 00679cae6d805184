// Small image files made in-process with the same codecs the program reads:
// rasters with known content, EXIF blocks, and files of every photo format.
#pragma once

#include "core/image_utils/image.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro_test {

using Bytes = std::vector<std::uint8_t>;
using vantro_core::image_utils::Image;

// --- EXIF blocks -----------------------------------------------------------

struct ExifEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    Bytes value;  // little-endian element bytes; converted when the block is big-endian
};

ExifEntry exif_ascii(std::uint16_t tag, const std::string& text);  // NUL added
ExifEntry exif_byte(std::uint16_t tag, std::uint8_t value);
ExifEntry exif_short(std::uint16_t tag, std::uint16_t value);
ExifEntry exif_long(std::uint16_t tag, std::uint32_t value);
ExifEntry exif_undefined(std::uint16_t tag, const std::string& bytes);

struct ExifFields {
    bool big_endian = false;
    std::vector<ExifEntry> ifd0;
    std::vector<ExifEntry> ifd0_exif;  // written as the EXIF sub-IFD of IFD0 when not empty
    std::vector<ExifEntry> ifd1;       // IFD1 written when not empty
    std::vector<ExifEntry> ifd1_exif;
};

// A TIFF-structured EXIF block (header, IFD0, its sub-IFD, IFD1, its sub-IFD).
Bytes build_exif(const ExifFields& fields);

// --- Rasters ---------------------------------------------------------------

inline constexpr std::array<std::uint8_t, 3> kRed{255, 0, 0};
inline constexpr std::array<std::uint8_t, 3> kGreen{0, 255, 0};
inline constexpr std::array<std::uint8_t, 3> kBlue{0, 0, 255};
inline constexpr std::array<std::uint8_t, 3> kYellow{255, 255, 0};

// RGB, four quadrants: top-left red, top-right green, bottom-left blue,
// bottom-right yellow.
Image quadrant_image(std::uint32_t width, std::uint32_t height);

// RGB with smooth gradients and random grain of +-`grain` levels per sample,
// like a photo for the encoders (more grain: more entropy-coded data).
Image photo_like_image(std::uint32_t width, std::uint32_t height, int grain = 16);

// RGB sky: a blue gradient growing paler towards the bottom, with random
// grain of +-`grain` levels per sample, as a camera's sensor leaves it.
Image sky_image(std::uint32_t width, std::uint32_t height, int grain = 3);

// A raster of one colour in the given layout and depth (grey layouts use the red value).
Image solid_image(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb,
                  vantro_core::image_utils::PixelLayout layout = vantro_core::image_utils::PixelLayout::Rgb,
                  vantro_core::image_utils::SampleDepth depth = vantro_core::image_utils::SampleDepth::Eight,
                  std::uint8_t alpha = 255);

// The colour at (x, y) as 8-bit RGB (grey spread, alpha ignored).
std::array<std::uint8_t, 3> rgb_at(const Image& image, std::uint32_t x, std::uint32_t y);

// True when every channel differs by at most `tolerance`.
bool colour_near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b, int tolerance = 40);

// --- Files -----------------------------------------------------------------

// JPEG (quality 95 by default) with the EXIF block as an APP1 segment when given.
Bytes jpeg_file(const Image& image, const Bytes& exif = {}, int quality = 95);
// Progressive JPEG (quality 95) of an 8-bit RGB or grey image, without EXIF.
Bytes progressive_jpeg_file(const Image& image);
// The JPEG with the size in its frame header (SOF0 or SOF2) set to width x height.
Bytes jpeg_frame_claiming(Bytes jpeg, std::uint16_t width, std::uint16_t height);
// A JPEG written by libjpeg itself, without EXIF, of an 8-bit image (grey
// and CMYK made from its colours; CMYK inverted, as Adobe's files store it,
// with libjpeg's Adobe marker). The luma sampling applies to colour files:
// 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4.
enum class JpegColour { Rgb, Grey, Cmyk };
struct JpegChoices {
    int quality = 95;
    bool progressive = false;
    JpegColour colour = JpegColour::Rgb;
    int luma_h = 2;
    int luma_v = 2;
};
Bytes libjpeg_file(const Image& image, const JpegChoices& choices);
// PNG of any layout and depth, with the EXIF block as an eXIf chunk when given.
Bytes png_file(const Image& image, const Bytes& exif = {});
// The ancillary chunks a PNG may carry besides its pixels, for files that
// hold them: texts (tEXt, zTXt, or iTXt compressed or not), an ICC profile
// (iCCP, its data as given), a transparent colour (tRNS; grey images use the
// red value) and a suggested palette (sPLT) of `palette_entries` colours.
struct PngText {
    enum class Kind { Plain, Compressed, International, InternationalCompressed };
    std::string keyword;
    std::string text;
    Kind kind = Kind::Plain;
};
struct PngChunks {
    std::vector<PngText> texts;
    Bytes icc_profile;
    std::optional<std::array<std::uint16_t, 3>> transparent;
    int palette_entries = 0;
};
Bytes png_file(const Image& image, const PngChunks& chunks);
// The smallest ICC profile libpng accepts for an RGB (or grey) image: a
// header and no tags, padded with zeros to `size` bytes (at least 132).
Bytes icc_profile(bool grey, std::size_t size = 132);
// The PNG with the first chunk of `type` repeated to `copies` in all, each a
// copy of it (CRC included), where it stood.
Bytes png_chunk_repeated(const Bytes& png, const char* type, std::size_t copies);
// Lossless WebP of an RGB or RGBA image, in the extended format with an EXIF chunk when given.
Bytes webp_file(const Image& image, const Bytes& exif = {});
// A lossless WebP of width x height written bit by bit: an entropy image of
// blocks of 2^block_bits pixels whose block i names prefix-code group
// i % groups, each group of one-symbol codes (every pixel transparent black),
// with a colour cache of `cache_bits` (0: none). Valid: libwebp decodes it.
Bytes webp_lossless_with_groups(std::uint32_t width, std::uint32_t height, std::uint32_t block_bits,
                                std::uint32_t groups, std::uint32_t cache_bits = 0);
// GIF of an RGB image with at most 256 colours.
Bytes gif_file(const Image& image);
// 24-bit BMP of an RGB image (bottom-up rows).
Bytes bmp_file(const Image& image);
// TIFF (RGB or RGBA, 8 or 16 bits) with the given Orientation tag (none when 0).
Bytes tiff_file(const Image& image, std::uint16_t orientation = 0);

enum class HeifKind { Heic, Avif };
// HEIC or AVIF of an RGB image; the container's own orientation (irot/imir)
// from the EXIF-style value `container_orientation` (1 = none); the EXIF block
// attached when given, with its Orientation entry forced to `exif_orientation`
// after writing (libheif resets it). None when no encoder is available.
[[nodiscard]] std::optional<Bytes> heif_file(const Image& image, HeifKind kind, int container_orientation = 1,
                               const Bytes& exif = {}, std::uint16_t exif_orientation = 0);
bool have_heif_encoder(HeifKind kind);
// HEIC or AVIF of an 8-bit RGB or RGBA image (RGBA: with an alpha plane),
// coded with `bits` bits a sample (8, 10 or 12; the samples scaled up), at
// the given quality and with the container orientation as heif_file's.
struct HeifChoices {
    int bits = 8;
    int quality = 90;
    int container_orientation = 1;
};
[[nodiscard]] std::optional<Bytes> heif_file_with(const Image& image, HeifKind kind, const HeifChoices& choices);

// --- HEIF files assembled box by box ------------------------------------------
// For item structures libheif's encoder does not write (a container's crop,
// rotation and mirror on any item, grids, thousands of items): the items of
// a file, each with its data and its associated properties, written as
// ftyp, meta (hdlr, pitm, iinf, iloc, iref, iprp) and one mdat holding the
// data of every item in order (iloc version 1, 32-bit offsets and lengths;
// infe version 2, item ids under 65536).

// The primary image of a single-image file libheif wrote: its item type,
// decoder configuration box (hvcC or av1C, whole), coded data and size.
struct HeifCodedImage {
    std::string item_type;
    Bytes config;
    Bytes data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
[[nodiscard]] std::optional<HeifCodedImage> heif_coded_image(const Bytes& file);

struct HeifItem {
    std::uint32_t id = 0;
    std::string type;  // four letters
    Bytes data;
    std::vector<std::uint16_t> properties;  // indices into HeifLayout::properties from 1, in association order
    std::uint32_t data_of = 0;  // not 0: located at the data of that earlier item, `data` unused
};
struct HeifItemReference {
    std::string type;  // four letters
    std::uint32_t from = 0;
    std::vector<std::uint32_t> to;
};
struct HeifLayout {
    std::string brand = "heic";
    std::vector<std::string> compatible{"mif1", "heic"};
    std::uint32_t primary = 1;
    std::vector<Bytes> properties;  // whole boxes
    std::vector<HeifItem> items;
    std::vector<HeifItemReference> references;
};
[[nodiscard]] Bytes heif_assemble(const HeifLayout& layout);
// The file of one coded image as item 1 with the given property boxes after
// its configuration and size, in that order, and the brands given.
[[nodiscard]] Bytes heif_with_properties(const HeifCodedImage& coded, const std::vector<Bytes>& properties,
                                         std::string brand = "heic",
                                         std::vector<std::string> compatible = {"mif1", "heic"});

// Property boxes and the data of a grid item.
Bytes heif_ispe(std::uint32_t width, std::uint32_t height);
Bytes heif_irot(int anticlockwise_quarter_turns);
Bytes heif_imir(int axis);
// Clean aperture: width, height, horizontal and vertical offsets of its
// centre from the image's, each a fraction numerator / denominator.
struct HeifClap {
    std::uint32_t width_n = 0, width_d = 1, height_n = 0, height_d = 1;
    std::int32_t horizontal_n = 0;
    std::uint32_t horizontal_d = 1;
    std::int32_t vertical_n = 0;
    std::uint32_t vertical_d = 1;
};
Bytes heif_clap(const HeifClap& clap);
Bytes heif_grid_data(std::uint32_t rows, std::uint32_t columns, std::uint32_t width, std::uint32_t height);

// libheif's own decode of the primary image with its transformations (as
// libheif applies them), to 8-bit interleaved RGB, and the size its image
// handle reports; none when libheif cannot read or decode the file.
struct HeifReference {
    Image image;
    std::uint32_t handle_width = 0;
    std::uint32_t handle_height = 0;
};
[[nodiscard]] std::optional<HeifReference> libheif_transformed_decode(const Bytes& file);

}  // namespace vantro_test
