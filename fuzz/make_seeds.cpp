// Writes the binary seed inputs of fuzz/corpus/ (images, EXIF containers,
// sealed streams) from the test fixtures, so they can be made again after a
// format change:
//
//   build/fuzz/fuzz_make_seeds fuzz/corpus
//
// The text seeds (JSON, answers, headers, codecs, scripts) are kept by hand.
#include "core/crypto/journal.hpp"
#include "core/crypto/stream.hpp"
#include "core/image_utils/codec.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gif_lib.h>
#include <png.h>
#include <sodium.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace {

using vantro_test::Bytes;
namespace fs = std::filesystem;

// Builds small files with the formats' own libraries and with hand-written packers, and stores
// them under the corpus folder named on the command line. The builders hand back finished bytes,
// and main gathers the images as pairs of name and bytes. Before an image is written it is
// decoded: it must decode, or be refused for the reason listed for its name, and kinds with known
// pixels have been compared pixel by pixel too. A failure throws and stops the run. Sealed streams
// and transfer blobs come after the images, and they need libsodium initialised first.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Missing parent folders are created, and a file already there is replaced, so a second run into
// the same corpus overwrites the seeds of the same name.
void write(const fs::path& file, const Bytes& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// --- HEIF and AVIF -----------------------------------------------------------
// Each variant the HEIF reader has a path for: deep samples, alpha, grids,
// the container's crop, rotation and mirror, and an image sequence's brand.
// libheif writes what it can; the rest is the coded image of a libheif file
// set in a structure of our own (vantro_test::heif_assemble).

// A grid of 2 x 2 copies of the coded image, its output one pixel short of
// the tiles' in each direction.
Bytes heif_grid_of(const vantro_test::HeifCodedImage& tile) {
    // Items name their properties by position, counted from 1: property 1 is the decoder
    // configuration, 2 the size of a tile and 3 the size of the whole grid. For a tile of 16 x 8
    // the grid's size is 31 x 15, so the last column and row of the joined tiles are cropped away.
    vantro_test::HeifLayout layout;
    layout.properties = {tile.config, vantro_test::heif_ispe(tile.width, tile.height),
                         vantro_test::heif_ispe(2 * tile.width - 1, 2 * tile.height - 1)};
    layout.items.push_back({1, "grid", vantro_test::heif_grid_data(2, 2, 2 * tile.width - 1, 2 * tile.height - 1), {3}});
    vantro_test::HeifItemReference dimg{"dimg", 1, {}};
    // Items 2 to 5 are the four tiles. Only item 2 carries the coded bytes; the others are empty
    // and name item 2 in their last field, so the file holds the image once. The order of the ids
    // in the reference is the order in which the tiles fill the grid, row by row.
    for (std::uint32_t id = 2; id <= 5; ++id) {
        layout.items.push_back({id, tile.item_type, id == 2 ? tile.data : Bytes{}, {1, 2}, id == 2 ? 0u : 2u});
        dimg.to.push_back(id);
    }
    // The reference is added after the loop because it is copied into the layout, and the copy has
    // to contain the four tile ids.
    layout.references.push_back(dimg);
    return vantro_test::heif_assemble(layout);
}

std::vector<std::pair<std::string, Bytes>> heif_kinds(const fs::path& regressions) {
    using vantro_test::HeifKind;
    std::vector<std::pair<std::string, Bytes>> out;
    // The helpers give nothing when a variant could not be made, and such a variant is left out
    // without stopping the run. The set of HEIF seeds can therefore differ between machines whose
    // libheif has different encoders.
    const auto add = [&](const std::string& name, const std::optional<Bytes>& file) {
        if (file) out.emplace_back(name, *file);
    };
    // One size is even and one is odd in both directions; the odd one reaches the path in which
    // the coded size and the shown size differ.
    const auto image = vantro_test::quadrant_image(16, 8);
    const auto odd = vantro_test::quadrant_image(15, 9);
    auto alpha = vantro_test::solid_image(16, 8, {10, 200, 30}, vantro_core::image_utils::PixelLayout::Rgba, {}, 128);
    add("heic_10bit.heic", vantro_test::heif_file_with(image, HeifKind::Heic, {.bits = 10, .quality = 30}));
    add("heic_12bit.heic", vantro_test::heif_file_with(image, HeifKind::Heic, {.bits = 12, .quality = 30}));
    add("heic_alpha.heic", vantro_test::heif_file_with(alpha, HeifKind::Heic, {.quality = 30}));
    add("avif_alpha.avif", vantro_test::heif_file_with(alpha, HeifKind::Avif, {.quality = 30}));
    // libheif wraps an image of odd size in a grid of one tile.
    add("heic_odd_grid_of_one.heic", vantro_test::heif_file_with(odd, HeifKind::Heic, {.quality = 30}));
    add("avif_rotated_mirrored.avif",
        vantro_test::heif_file_with(image, HeifKind::Avif, {.quality = 30, .container_orientation = 7}));

    using vantro_test::heif_clap, vantro_test::heif_imir, vantro_test::heif_irot;
    // libheif codes HEVC in blocks of 64 and wraps other sizes in a grid.
    const auto block = vantro_test::quadrant_image(128, 64);
    // HEIC starts from the 128 x 64 image and AVIF from the 16 x 8 one. The coded image is taken
    // out of the plain file once and then placed in several containers, so these variants differ
    // in structure and share their compressed data.
    for (const HeifKind kind : {HeifKind::Heic, HeifKind::Avif}) {
        const auto plain = vantro_test::heif_file_with(kind == HeifKind::Heic ? block : image, kind, {.quality = 30});
        // A format whose plain file could not be made, or whose coded image could not be taken
        // out, is skipped as a whole, since the variants below are built from it.
        const auto coded = plain ? vantro_test::heif_coded_image(*plain) : std::nullopt;
        if (!coded) continue;
        const bool heic = kind == HeifKind::Heic;
        const std::string brand = heic ? "heic" : "avif";
        const std::string ext = heic ? ".heic" : ".avif";
        const std::vector<std::string> still{"mif1", brand};
        // The crop is given as fractions: 11/1 wide, 7/1 high, its centre moved by 1/2 and -1/2.
        // On the 16 x 8 image the centre goes from 7.5, 3.5 to 8, 3, so columns 3 to 13 and rows 0
        // to 6 remain; the halves are what make an odd crop of an even image fall on whole pixels.
        // The rotation follows the crop in the list and turns 11 x 7 into 7 x 11.
        out.emplace_back(brand + "_clap_odd_irot" + ext,
                         vantro_test::heif_with_properties(
                             *coded, {heif_clap({11, 1, 7, 1, 1, 2, -1, 2}), heif_irot(1)}, brand, still));
        // The mirror stands before the rotation. The two do not commute, so swapping them would
        // give a different picture.
        out.emplace_back(brand + "_imir_irot" + ext,
                         vantro_test::heif_with_properties(*coded, {heif_imir(0), heif_irot(3)}, brand, still));
        // An image sequence's brands over a still image's items.
        const std::string sequence = heic ? "hevc" : "avis";
        // The sequence brand is the main one, while the still-image brands stay in the compatible
        // list. The HEIC result is listed in kRefusedSeeds under its name; the AVIF one is not, so
        // it has to decode. Renaming these files would change what is expected of them.
        out.emplace_back(brand + "_sequence_brand" + ext,
                         vantro_test::heif_with_properties(*coded, {}, sequence, {"msf1", sequence, "mif1", brand}));
        // Tiles under the least size a grid may have: refused.
        out.emplace_back(brand + "_grid_2x2_of_small_tiles" + ext, heif_grid_of(*coded));
    }
    // aom cannot code a deep AVIF here: the coded image of a 10-bit one.
    std::ifstream in(regressions / "avif_10bit_mirrored", std::ios::binary);
    // The whole stored file is read as raw bytes. A file that cannot be opened leaves this empty
    // and raises no error.
    const Bytes deep{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (const auto coded = vantro_test::heif_coded_image(deep)) {
        // Here the offsets are zero, so the crop of 15 x 11 stays centred on the coded image, and
        // the rotation then swaps its sides.
        out.emplace_back("avif_10bit_clap_irot.avif",
                         vantro_test::heif_with_properties(
                             *coded, {heif_clap({15, 1, 11, 1, 0, 1, 0, 1}), heif_irot(1)}, "avif", {"mif1", "avif"}));
    }
    return out;
}

// The run header of streams_fuzz.cpp: mode, change, where (4), with, large, size (4).
Bytes stream_run(std::uint8_t mode, std::uint8_t change, std::uint32_t where, std::uint8_t large,
                 std::uint32_t large_size, std::string_view plaintext) {
    // The header is 12 bytes long: mode at 0, change at 1, the position at 2 to 5, the fill byte
    // at 6, the large flag at 7 and the large size at 8 to 11. The plaintext begins at 12 and runs
    // to the end, so it needs no length. Numbers go lowest byte first, as Input::u32 reads them:
    // 1048676 becomes 64 00 10 00 in hexadecimal.
    Bytes b{mode, change};
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(where >> (8 * i)));
    b.push_back(0x11);
    b.push_back(large);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(large_size >> (8 * i)));
    b.insert(b.end(), plaintext.begin(), plaintext.end());
    return b;
}

// --- Image seeds of each kind the decoders meet --------------------------
//
// Tiny (a few hundred bytes to a few KB) so that the fuzzer's mutations reach
// every part of them; each made by the format's own library.

using vantro_core::image_utils::PixelLayout;
using vantro_test::Image;

// Nothing in this program catches the exception, so it ends the run. Callers rely on it not
// returning: the code after a failed check goes on to use the pointer or value that was checked.
[[noreturn]] void give_up(const std::string& what) { throw std::runtime_error(what); }

// A TIFF written by libtiff: `fill` sets the fields and writes the pages.
// The mode is TIFFOpen's: "w" the machine's byte order, "wb" big-endian.
Bytes tiff_made(const std::function<void(TIFF*)>& fill, const char* mode = "w") {
    // mkstemp replaces the X characters in place, so the path has to be a string of its own that
    // can be written to. It also creates the file, which reserves the name. The descriptor is
    // closed at once because libtiff opens the file again by its path.
    std::string path = (fs::temp_directory_path() / "vantro-seed-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) give_up("TIFF temp file");
    close(fd);
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (tif == nullptr) give_up("TIFF open");
    fill(tif);
    // Closing writes out what libtiff still holds, including the page's directory. Reading the
    // file back before this would give an incomplete TIFF.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return out;
}

// Sets the fields that every page here needs, and has to run before the first row, because libtiff
// fixes the layout of the data once writing begins. Callers may set a field again afterwards to
// override it, as the JPEG and the planar seeds do with the photometric and the planar
// configuration.
void page_fields(TIFF* tif, const Image& image, std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric,
                 std::uint16_t compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The compression must be set before fields that belong to a codec, such as the predictor or
    // the JPEG quality: libtiff knows those fields only once the codec is chosen. Callers
    // therefore set them after this function returns.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

void rgb_fields(TIFF* tif, const Image& image, std::uint16_t compression) {
    page_fields(tif, image, 3, 8, PHOTOMETRIC_RGB, compression);
}

// Takes a copy: libtiff swaps and differences the rows it is given in place
// (a big-endian file, a predictor), which would spoil the caller's image for
// the next seed made from it.
void write_rows(TIFF* tif, Image image) {
    // Rows go in from top to bottom, one call each, as the compressing codecs require within a
    // strip. The last argument is the sample plane, which is 0 because the samples are
    // interleaved.
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (TIFFWriteScanline(tif, image.row(y), y, 0) < 0) give_up("TIFF row");
    }
}

// An RGB strip TIFF in `compression` (a horizontal predictor where it has one).
Bytes tiff_compressed(const Image& image, std::uint16_t compression) {
    return tiff_made([&](TIFF* tif) {
        rgb_fields(tif, image, compression);
        // Strips of 8 rows split the 20 rows of the image used here into 8, 8 and 4, so the last
        // strip is a short one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        // PackBits also comes through this function and has no predictor, so the field is set for
        // the two codecs that do.
        if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE) {
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        }
        write_rows(tif, image);
    });
}

// JPEG-compressed strips in YCbCr, which libtiff converts from RGB.
Bytes tiff_jpeg(const Image& image) {
    return tiff_made([&](TIFF* tif) {
        rgb_fields(tif, image, COMPRESSION_JPEG);
        // This replaces the RGB photometric that rgb_fields has just set. The file then declares
        // YCbCr, while the colour mode on the next line tells libtiff that the rows handed to it
        // are RGB and are to be converted.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 50);
        // With the usual halved chroma a JPEG block row covers 16 image rows, so a strip has to be
        // a multiple of 16 rows high. The 16 x 16 image fills exactly one.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        write_rows(tif, image);
    });
}

// A one-bit page (white where the image is light) in CCITT Group 4.
Bytes tiff_g4(const Image& image) {
    return tiff_made([&](TIFF* tif) {
        // In this photometric a 0 bit is white, so the loop below sets bits for the dark pixels
        // and leaves the light ones at 0.
        page_fields(tif, image, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
        // The width is rounded up to whole bytes: 24 pixels take 3 bytes, and 25 would take 4.
        std::vector<std::uint8_t> row((image.width + 7) / 8);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            // The buffer is shared by the rows and bits are only ever added to it, so without
            // clearing it a row would keep the dark pixels of the one before.
            std::ranges::fill(row, 0);
            for (std::uint32_t x = 0; x < image.width; ++x) {
                // A pixel is dark when its three channels add up to less than 384, that is, when
                // they average under 128. The leftmost pixel is the highest bit of its byte: pixel
                // 10 sets 0x80 >> 2, which is 0x20, in byte 1.
                const auto c = vantro_test::rgb_at(image, x, y);
                if (c[0] + c[1] + c[2] < 3 * 128) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) give_up("TIFF G4 row");
        }
    });
}

// RGB in 16x16 tiles, the last column and row of tiles partly outside.
Bytes tiff_tiled(const Image& image) {
    return tiff_made([&](TIFF* tif) {
        rgb_fields(tif, image, COMPRESSION_ADOBE_DEFLATE);
        constexpr std::uint32_t side = 16;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, side);
        // The buffer has the size of a full tile, since a TIFF stores tiles at the edges in full
        // as well.
        std::vector<std::uint8_t> tile(side * side * 3);
        // For the 24 x 20 image the tiles start at 0 and 16 in both directions, four in all. The
        // tile at 16, 16 holds 8 columns and 4 rows of the picture.
        for (std::uint32_t ty = 0; ty < image.height; ty += side) {
            for (std::uint32_t tx = 0; tx < image.width; tx += side) {
                // Clearing makes the part outside the image zero; otherwise it would hold pixels
                // of the previous tile.
                std::ranges::fill(tile, 0);
                for (std::uint32_t y = ty; y < std::min(ty + side, image.height); ++y) {
                    // The copy stops at the image's right edge: for the tile at column 16 it takes
                    // min(16, 24 - 16) = 8 pixels, or 24 bytes. The target still advances by a
                    // full tile row of 48 bytes.
                    const std::uint32_t w = std::min(side, image.width - tx);
                    std::memcpy(tile.data() + (y - ty) * side * 3, image.row(y) + tx * 3, w * 3);
                }
                if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0) < 0) give_up("TIFF tile");
            }
        }
    });
}

// Two pages of different sizes (a decoder reads the first).
Bytes tiff_two_pages(const Image& first, const Image& second) {
    return tiff_made([&](TIFF* tif) {
        for (const Image* page : {&first, &second}) {
            rgb_fields(tif, *page, COMPRESSION_PACKBITS);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page->height);
            TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            write_rows(tif, *page);
            // This finishes the page and starts an empty directory, which is why the fields are
            // set again for each page.
            if (!TIFFWriteDirectory(tif)) give_up("TIFF page");
        }
    });
}

// giflib calls this for each piece it writes. UserData is the pointer that was given to EGifOpen,
// so the vector must stay in place until the file is closed. Returning the full length reports
// success; giflib takes another count as a failed write.
int gif_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The image is borrowed and has to outlive the call that writes the frame. The position is that of
// the frame's upper left corner on the canvas, and the frame has to fit on the canvas from there.
struct GifFrame {
    const Image* image;
    int left = 0;
    int top = 0;
    bool interlaced = false;
};

// A GIF of the frames on a canvas of `width` x `height`, looping for ever
// when there is more than one, over one palette of the frames' colours.
Bytes gif_of(int width, int height, const std::vector<GifFrame>& frames) {
    // Maps each colour to its palette index in order of first appearance. The size is taken before
    // the insertion, so the first colour gets 0, the next new one 1, and a colour already present
    // keeps its number.
    std::map<std::array<std::uint8_t, 3>, int> index;
    for (const auto& frame : frames) {
        for (std::uint32_t y = 0; y < frame.image->height; ++y) {
            for (std::uint32_t x = 0; x < frame.image->width; ++x) {
                index.try_emplace(vantro_test::rgb_at(*frame.image, x, y), static_cast<int>(index.size()));
            }
        }
    }
    // An index is stored as one byte per pixel, so a palette cannot be longer than 256 entries.
    // The check comes before the map is written into a table of exactly that length.
    if (index.size() > 256) give_up("GIF: more than 256 colours");
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_to_vector, &error);
    if (gif == nullptr) give_up("GIF open");
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (const auto& [colour, i] : index) map->Colors[i] = {colour[0], colour[1], colour[2]};
    // The extensions written below belong to GIF89a, so that version is chosen before the screen
    // descriptor sends the header out.
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR) give_up("GIF screen");
    if (frames.size() > 1) {
        // The loop block is 1, followed by the number of repeats as two bytes, lowest first; zero
        // repeats means without end.
        const GifByteType loop[] = {1, 0, 0};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& frame : frames) {
        if (frames.size() > 1) {
            // The delay is in hundredths of a second, so 10 is 100 ms. The block applies to the
            // image that follows it, so it has to be written before that image's descriptor.
            GraphicsControlBlock control{DISPOSE_BACKGROUND, false, 10, NO_TRANSPARENT_COLOR};
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        const Image& image = *frame.image;
        // The null colour map makes the frame use the screen's palette, the one the indices below
        // refer to.
        if (EGifPutImageDesc(gif, frame.left, frame.top, static_cast<int>(image.width), static_cast<int>(image.height),
                             frame.interlaced, nullptr) == GIF_ERROR) {
            give_up("GIF image");
        }
        // Interlaced rows go in the four passes' order.
        std::vector<std::uint32_t> order;
        if (frame.interlaced) {
            // Each pair is the first row and the step of a pass. For 20 rows the passes give 0, 8,
            // 16, then 4, 12, then 2, 6, 10, 14, 18, then the ten odd rows, so every row is
            // written once. giflib stores the lines in the order it gets them and does not
            // rearrange them.
            for (const auto& [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
                for (std::uint32_t y = start; y < image.height; y += step) order.push_back(y);
            }
        } else {
            for (std::uint32_t y = 0; y < image.height; ++y) order.push_back(y);
        }
        std::vector<GifPixelType> line(image.width);
        for (const std::uint32_t y : order) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                line[x] = static_cast<GifPixelType>(index.at(vantro_test::rgb_at(image, x, y)));
            }
            if (EGifPutLine(gif, line.data(), static_cast<int>(image.width)) == GIF_ERROR) give_up("GIF line");
        }
    }
    // giflib made its own copy of the map when the screen descriptor was written, so this one is
    // still ours to free. Closing the file then writes the end mark, so the bytes are complete
    // only after that call.
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
}

Bytes webp_lossy(const Image& image) {
    std::uint8_t* encoded = nullptr;
    // The encoder allocates the buffer and returns its size, 0 on failure. The bytes are copied
    // into the result before the buffer goes back through WebPFree, the release function that
    // belongs to it.
    const std::size_t size = WebPEncodeRGB(image.samples.data(), static_cast<int>(image.width),
                                           static_cast<int>(image.height), static_cast<int>(image.row_bytes()), 40,
                                           &encoded);
    if (size == 0) give_up("WebP lossy");
    Bytes out(encoded, encoded + size);
    WebPFree(encoded);
    return out;
}

// An animation of the frames, 100 ms each, lossless or lossy.
Bytes webp_animated(const std::vector<const Image*>& frames, bool lossless) {
    // The canvas takes the size of the first frame, so the list must not be empty and the frames
    // must share that size. Their samples must be RGB, because they are imported as such.
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) give_up("WebP animation options");
    const int width = static_cast<int>(frames.front()->width);
    const int height = static_cast<int>(frames.front()->height);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    if (encoder == nullptr || !WebPConfigInit(&config)) give_up("WebP animation");
    config.lossless = lossless ? 1 : 0;
    config.quality = 40;
    int timestamp = 0;
    for (const Image* frame : frames) {
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) give_up("WebP picture");
        // Selects the ARGB form of the picture, the one lossless coding works on; it has to be
        // chosen before the pixels are imported.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        // The timestamp says when a frame begins, not how long it lasts. With two frames the calls
        // pass 0 and 100.
        if (!WebPPictureImportRGB(&picture, frame->samples.data(), static_cast<int>(frame->row_bytes())) ||
            !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
            give_up("WebP frame");
        }
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPData data;
    WebPDataInit(&data);
    // A call without a picture marks the end of the animation, and its timestamp gives the last
    // frame its length: with two frames the end is at 200, so the second also lasts 100 ms. This
    // has to come before the parts are assembled.
    if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(encoder, &data)) {
        give_up("WebP assemble");
    }
    // The result is copied before WebPDataClear frees the assembled data.
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// Appends the four bytes lowest first, whatever the byte order of the machine. 70, for example,
// becomes 46 00 00 00 in hexadecimal.
void put32_le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BMP header (BITMAPINFOHEADER) for `bits` per pixel and `palette` entries.
Bytes bmp_header(const Image& image, std::int32_t height, std::uint16_t bits, std::uint32_t palette,
                 std::uint32_t data_size) {
    // Pixels begin after the file header of 14 bytes, the info header of 40 and four bytes for
    // each palette entry. With 4 entries that is 70. The header stores this offset, so the caller
    // must write exactly that many palette entries before its first row.
    const std::uint32_t offset = 14 + 40 + 4 * palette;
    Bytes out{'B', 'M'};
    put32_le(out, offset + data_size);
    put32_le(out, 0);
    put32_le(out, offset);
    put32_le(out, 40);
    put32_le(out, image.width);
    // A negative height says that the rows run from the top. The cast keeps its two's complement
    // bits, so -16 is written as F0 FF FF FF.
    put32_le(out, static_cast<std::uint32_t>(height));
    // One plane, then the bits per pixel, both as two bytes with the lowest first.
    out.insert(out.end(), {1, 0, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8)});
    put32_le(out, 0);  // BI_RGB
    put32_le(out, data_size);
    put32_le(out, 2835);
    put32_le(out, 2835);
    put32_le(out, palette);
    put32_le(out, 0);
    return out;
}

// 8 bits per pixel through a palette, bottom-up rows.
Bytes bmp_palette(const Image& image) {
    // Indices are single bytes and are given in order of first appearance, so the image may have
    // at most 256 colours.
    std::map<std::array<std::uint8_t, 3>, std::uint8_t> index;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            index.try_emplace(vantro_test::rgb_at(image, x, y), static_cast<std::uint8_t>(index.size()));
        }
    }
    // BMP rows are padded to a multiple of 4 bytes: 24 pixels need no padding, while 13 would take
    // 16 bytes.
    const std::uint32_t stride = (image.width + 3) / 4 * 4;
    Bytes out = bmp_header(image, static_cast<std::int32_t>(image.height), 8,
                           static_cast<std::uint32_t>(index.size()), stride * image.height);
    std::vector<std::array<std::uint8_t, 3>> colours(index.size());
    // The map is sorted by colour, but the file needs the palette sorted by index. Writing it in
    // map order would give pixels the wrong colours.
    for (const auto& [colour, i] : index) colours[i] = colour;
    // Palette entries are stored as blue, green, red and a zero byte.
    for (const auto& c : colours) out.insert(out.end(), {c[2], c[1], c[0], 0});
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // The first row in the file is the bottom row of the picture: for 20 rows, file row 0
        // takes image row 19.
        const std::uint32_t y = image.height - 1 - row;
        for (std::uint32_t x = 0; x < image.width; ++x) out.push_back(index.at(vantro_test::rgb_at(image, x, y)));
        out.resize(out.size() + (stride - image.width), 0);
    }
    return out;
}

// 32 bits per pixel (BGRX), top-down rows (a negative height).
Bytes bmp_top_down_32(const Image& image) {
    // Four bytes per pixel make every row a multiple of 4 already, so no padding is added. The
    // negated height is what tells a reader that the rows start at the top.
    Bytes out = bmp_header(image, -static_cast<std::int32_t>(image.height), 32, 0, 4 * image.width * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = vantro_test::rgb_at(image, x, y);
            out.insert(out.end(), {c[2], c[1], c[0], 0});
        }
    }
    return out;
}

// The seeds of each kind above, by file name.
std::vector<std::pair<std::string, Bytes>> image_kinds() {
    // The 24 x 20 size is no multiple of 16, which leaves partial tiles and a short last strip in
    // the TIFFs. The two 16 x 16 images share one size because the animated WebP puts both on the
    // same canvas. The small green frame lands at 4, 3 and at 14, 10 of the GIF and stays inside
    // its 24 x 20 screen.
    const Image image = vantro_test::quadrant_image(24, 20);
    const Image small = vantro_test::quadrant_image(16, 16);
    const Image other = vantro_test::solid_image(10, 6, vantro_test::kBlue);
    const Image grain = vantro_test::photo_like_image(16, 16, 4);
    const Image frame = vantro_test::solid_image(8, 6, vantro_test::kGreen);
    return {
        {"tiff_lzw.tiff", tiff_compressed(image, COMPRESSION_LZW)},
        {"tiff_deflate.tiff", tiff_compressed(image, COMPRESSION_ADOBE_DEFLATE)},
        {"tiff_packbits.tiff", tiff_compressed(image, COMPRESSION_PACKBITS)},
        {"tiff_g4.tiff", tiff_g4(image)},
        {"tiff_jpeg.tiff", tiff_jpeg(small)},
        {"tiff_tiled.tiff", tiff_tiled(image)},
        {"tiff_two_pages.tiff", tiff_two_pages(image, other)},
        {"jpeg_progressive.jpg", vantro_test::libjpeg_file(small, {.quality = 60, .progressive = true})},
        {"jpeg_cmyk.jpg", vantro_test::libjpeg_file(small, {.quality = 60, .colour = vantro_test::JpegColour::Cmyk})},
        {"jpeg_grey.jpg", vantro_test::libjpeg_file(small, {.quality = 60, .colour = vantro_test::JpegColour::Grey})},
        {"jpeg_422.jpg", vantro_test::libjpeg_file(small, {.quality = 60, .luma_h = 2, .luma_v = 1})},
        {"jpeg_444.jpg", vantro_test::libjpeg_file(small, {.quality = 60, .luma_h = 1, .luma_v = 1})},
        {"bmp_palette.bmp", bmp_palette(image)},
        {"bmp_top_down_32.bmp", bmp_top_down_32(small)},
        {"gif_animated.gif", gif_of(24, 20, {{&image, 0, 0}, {&frame, 4, 3}, {&frame, 14, 10}})},
        {"gif_interlaced.gif", gif_of(24, 20, {{&image, 0, 0, true}})},
        {"webp_lossy.webp", webp_lossy(grain)},
        {"webp_lossless.webp", vantro_test::webp_file(image)},
        {"webp_animated.webp", webp_animated({&small, &grain}, false)},
        {"webp_animated_lossless.webp", webp_animated({&small, &grain}, true)},
    };
}

// --- Seeds of the kinds the ones above leave out -------------------------
//
// Every EXIF orientation; PNG colour types and depths, tRNS, Adam7 and the
// ancillary chunks; TIFF depths, photometrics, layouts and byte orders; each
// branch of the BMP reader; GIF colour tables, transparency and disposal.
// Each is decoded as it is made: one that no longer decodes, or whose
// lossless pixels come back other than written, stops the maker.

using vantro_core::image_utils::SampleDepth;
using Colour = std::array<std::uint8_t, 3>;

// The name does more than label the file: check_decodes looks it up in kRefusedSeeds, and main
// chooses folders by it. Without pixels, the check ends once the bytes decode.
struct Seed {
    std::string name;
    Bytes bytes;
    std::optional<Image> pixels;  // what the decode must give, where the kind is lossless
};

// The seed decodes, at its size and (where known) to its colours within a
// few levels: 16-bit samples come back as 8, narrow BMP channels widened,
// TIFF alpha premultiplied and back.
// The seeds of kinds the decoders refuse on purpose, by a part of their
// name, with a part of the refusal: they reach the refusing code.
const std::vector<std::pair<std::string, std::string>> kRefusedSeeds{
    {"_grid_2x2_of_small_tiles", "smaller than encoders write"},
    // An HEVC sequence's brand names no still-image format the decoders read.
    {"heic_sequence_brand", "could not be determined"},
};

// Being refused is not enough; the message must contain the expected part. Otherwise a file that
// broke in some other way would pass and no longer reach the refusing code it was made for.
void check_refused(const std::string& name, const Bytes& bytes, const std::string& because) {
    const auto decoded = vantro_core::image_utils::decode_image(bytes);
    if (decoded) give_up(name + " decodes, where it should be refused");
    if (decoded.error().message.find(because) == std::string::npos) {
        give_up(name + " is refused otherwise: " + decoded.error().message);
    }
}

void check_decodes(const Seed& seed) {
    // The entries are matched as parts of the name, so one entry for small grid tiles covers both
    // the HEIC and the AVIF file. A match replaces the decode check entirely.
    for (const auto& [part, because] : kRefusedSeeds) {
        if (seed.name.find(part) != std::string::npos) return check_refused(seed.name, seed.bytes, because);
    }
    const auto decoded = vantro_core::image_utils::decode_image(seed.bytes);
    if (!decoded) give_up(seed.name + " does not decode: " + decoded.error().message);
    if (!seed.pixels) return;
    const Image& got = decoded->image;
    const Image& want = *seed.pixels;
    // The sizes are compared first, so that the loops below stay inside both images.
    if (got.width != want.width || got.height != want.height) give_up(seed.name + " decodes at another size");
    for (std::uint32_t y = 0; y < want.height; ++y) {
        for (std::uint32_t x = 0; x < want.width; ++x) {
            const auto colour = vantro_test::rgb_at(got, x, y);
            const auto written = vantro_test::rgb_at(want, x, y);
            // The tolerance leaves room for narrow channels: five bits give 32 levels about 8
            // apart, so rounding can move a value by about 4. The comparison is of red, green and
            // blue; an alpha channel is not compared.
            if (!vantro_test::colour_near(colour, written, 8)) {
                give_up(seed.name + " decodes to other colours at " + std::to_string(x) + ", " + std::to_string(y) +
                        ": " + std::to_string(colour[0]) + " " + std::to_string(colour[1]) + " " +
                        std::to_string(colour[2]) + " for " + std::to_string(written[0]) + " " +
                        std::to_string(written[1]) + " " + std::to_string(written[2]));
            }
        }
    }
}

// Gradients in every channel; alpha from a quarter to full (premultiplied
// TIFF alpha loses colour near zero).
Image gradient_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                     SampleDepth depth = SampleDepth::Eight) {
    // The width and height must add up to more than 2, since the alpha ramp divides by their sum
    // less 2.
    Image image = Image::blank(width, height, layout, depth);
    const std::size_t channels = image.channels();
    const bool alpha = vantro_core::image_utils::has_alpha(layout);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            for (std::size_t c = 0; c < channels; ++c) {
                // Each channel starts 70 levels after the one before, so swapped channels show up
                // as wrong colours. In a 10 x 8 image the pixel at 3, 2 gets 76 + 24 = 100 in the
                // first channel, 170 in the second and 240 in the third.
                std::uint32_t v = (x * 255 / width + y * 97 / height + static_cast<std::uint32_t>(c) * 70) % 256;
                // The last channel of a layout with alpha is overwritten by a ramp along the
                // diagonal, from 64 at the upper left corner to 64 + 191 = 255 at the lower right.
                if (alpha && c + 1 == channels) v = 64 + (x + y) * 191 / (width + height - 2);
                std::uint8_t* at = image.row(y) + (x * channels + c) * image.bytes_per_sample();
                if (depth == SampleDepth::Eight) {
                    *at = static_cast<std::uint8_t>(v);
                } else {
                    // The high byte is the 8-bit value and the low byte varies on its own. For 100
                    // at 3, 2 the sample is 25600 + 113 = 25713, which still comes back as about
                    // 100 when reduced to 8 bits.
                    const auto wide = static_cast<std::uint16_t>(v * 256 + (x * 37 + y) % 256);
                    // The sample is copied in the machine's own byte order, through memcpy because
                    // the row is addressed as bytes.
                    std::memcpy(at, &wide, 2);
                }
            }
        }
    }
    return image;
}

// The distinct colours of an RGB image, in order of first appearance, and
// each pixel's index among them.
struct Indexed {
    // The position in this list is the index, so the list can be written out directly as a
    // palette.
    std::vector<Colour> colours;
    // One entry per pixel, row after row without padding: row y begins at y times the width.
    std::vector<std::uint8_t> indices;
};

Indexed indexed(const Image& image) {
    Indexed out;
    std::map<Colour, std::uint8_t> index;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto c = vantro_test::rgb_at(image, x, y);
            // The next free index is offered each time. If the colour is already known, nothing is
            // inserted and its old index comes back, so the list of colours grows only with new
            // ones.
            const auto [at, added] = index.try_emplace(c, static_cast<std::uint8_t>(out.colours.size()));
            if (added) out.colours.push_back(c);
            out.indices.push_back(at->second);
        }
    }
    // With more than 256 colours the byte-sized indices would have wrapped round. The test stands
    // after the loop, but it throws, so such indices never reach a caller.
    if (out.colours.size() > 256) give_up("more than 256 colours to index");
    return out;
}

// The row of values of `bits` each, packed from the most significant bit.
Bytes packed_row(std::span<const std::uint8_t> values, int bits) {
    // The length is rounded up to whole bytes: 13 values of one bit take 2. The unused bits at the
    // end stay zero.
    Bytes row((values.size() * static_cast<std::size_t>(bits) + 7) / 8, 0);
    for (std::size_t x = 0; x < values.size(); ++x) {
        const std::size_t bit = x * static_cast<std::size_t>(bits);
        // The shift puts the first value of a byte into its highest bits. With 4 bits, value 2
        // goes to byte 1 shifted by 4 and value 3 to the same byte unshifted. A value must fit in
        // its bits, and the bits must divide 8, or a value would cross into the next byte.
        row[bit / 8] |= static_cast<std::uint8_t>(values[x] << (8 - bits - bit % 8));
    }
    return row;
}

// A grey image of `bits` per sample (2 to the bits levels), as 8-bit samples.
Image grey_levels(std::uint32_t width, std::uint32_t height, int bits, std::vector<std::uint8_t>& levels) {
    // Gives two views of the same picture: the levels go to the caller to be packed into a file,
    // and the image holds what decoding that file should show. Whatever the vector held before is
    // dropped.
    Image image = Image::blank(width, height, PixelLayout::Gray);
    const int top = (1 << bits) - 1;
    levels.clear();
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto level = static_cast<std::uint8_t>((x + 3 * y) % static_cast<std::uint32_t>(top + 1));
            levels.push_back(level);
            // Stretches the level to the full range: with 4 bits the top level is 15, so level 10
            // becomes 170 and 15 becomes 255. With one bit the results are 0 and 255.
            image.row(y)[x] = static_cast<std::uint8_t>(level * 255 / top);
        }
    }
    return image;
}

// JPEGs of a non-square photo in each EXIF orientation, the EXIF blocks in
// both byte orders by turns; 5 to 8 are shown with the sides swapped.
std::vector<Seed> jpeg_orientation_seeds() {
    // The sides differ, 16 by 10, so that a swap of width and height can be told from the width
    // alone.
    const Image photo = vantro_test::photo_like_image(16, 10, 4);
    std::vector<Seed> seeds;
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
        vantro_test::ExifFields fields;
        // Even orientations get a big-endian block and odd ones a little-endian block.
        fields.big_endian = orientation % 2 == 0;
        fields.ifd0 = {vantro_test::exif_short(0x0112, orientation)};
        // No pixels are attached: JPEG is lossy, so the later check tests only that the file
        // decodes.
        Seed seed{"jpeg_exif_orientation_" + std::to_string(orientation) + ".jpg",
                  vantro_test::jpeg_file(photo, vantro_test::build_exif(fields), 50), std::nullopt};
        const auto shown = vantro_core::image_utils::decode_oriented(seed.bytes);
        // The check made later uses decode_image and looks at no orientation, so the turning is
        // tested here. The shown width must be 16 for orientations 1 to 4 and 10 for 5 to 8, which
        // also proves that the EXIF block was found and read.
        if (!shown || shown->width != (orientation >= 5 ? photo.height : photo.width)) {
            give_up(seed.name + " is not shown in its orientation");
        }
        seeds.push_back(std::move(seed));
    }
    return seeds;
}

// libpng hands each piece of output here together with the pointer set in png_set_write_fn, which
// is the result vector of png_rows.
void png_append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// The output is a vector in memory, so there is nothing to flush.
void png_no_flush(png_structp) {}
// libpng does not allow its error callback to return. Throwing leaves the library and takes the
// place of its default jump, so png_rows needs no jump buffer.
[[noreturn]] void png_write_failed(png_structp, png_const_charp message) { give_up(std::string("PNG: ") + message); }

// How a PNG is stored: colour type, bits per sample, Adam7 or not, and for a
// palette its colours and their alpha (the tRNS entries, may be fewer).
struct PngForm {
    int colour_type = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool interlaced = false;
    std::vector<Colour> palette = {};
    std::vector<png_byte> palette_alpha = {};
};

// A PNG written by libpng from rows already in its packing (16-bit samples
// big-endian, as in the file).
Bytes png_rows(std::uint32_t width, const std::vector<Bytes>& rows, const PngForm& form) {
    // The height is the number of rows given. The rows must already be packed for the form's depth
    // and colour type, because no transformation is requested from libpng.
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_write_failed, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, width, static_cast<png_uint_32>(rows.size()), form.depth, form.colour_type,
                 form.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const auto& c : form.palette) palette.push_back({c[0], c[1], c[2]});
    // The palette is set before the transparency, which refers to its entries by position, and
    // both are set before png_write_info writes the chunks that precede the pixels.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!form.palette_alpha.empty()) {
        png_set_tRNS(png, info, form.palette_alpha.data(), static_cast<int>(form.palette_alpha.size()), nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // libpng takes pointers to non-const rows, hence the cast. The pointers refer to the caller's
    // rows, which must stay alive until the image is written.
    for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
    // This call takes whole rows for an interlaced file too and makes the seven passes of Adam7
    // from them itself.
    png_write_image(png, pointers.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// An image's rows as a PNG stores them.
std::vector<Bytes> png_stored_rows(const Image& image) {
    std::vector<Bytes> rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        Bytes row(image.row(y), image.row(y) + image.row_bytes());
        // PNG stores 16-bit samples with the high byte first. The sample is read as a number and
        // split by shifting, so the result is right on a machine of either byte order: 25713 is
        // stored as 64 71 in hexadecimal.
        if (image.depth == SampleDepth::Sixteen) {
            for (std::size_t i = 0; i + 1 < row.size(); i += 2) {
                std::uint16_t v;
                std::memcpy(&v, row.data() + i, 2);
                row[i] = static_cast<std::uint8_t>(v >> 8);
                row[i + 1] = static_cast<std::uint8_t>(v);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

int png_colour_type(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray: return PNG_COLOR_TYPE_GRAY;
        case PixelLayout::GrayAlpha: return PNG_COLOR_TYPE_GRAY_ALPHA;
        case PixelLayout::Rgb: return PNG_COLOR_TYPE_RGB;
        case PixelLayout::Rgba: return PNG_COLOR_TYPE_RGBA;
    }
    // The four layouts have returned above; this line gives the function a result for a value
    // outside them.
    return PNG_COLOR_TYPE_RGB;
}

// An image's palette indices, `bits` each, with the palette's alpha.
Bytes png_palette(const Image& image, int bits, std::vector<png_byte> alpha, bool interlaced) {
    const Indexed pal = indexed(image);
    std::vector<Bytes> rows;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        // Each row is packed by itself, so it begins on a byte boundary as PNG requires. The row
        // number is widened before the multiplication, which is then done in size_t.
        rows.push_back(packed_row(std::span(pal.indices).subspan(std::size_t{y} * image.width, image.width), bits));
    }
    // The bits must be enough for the number of colours: 2 bits reach 4 entries and 4 bits reach
    // 16. Fewer alpha values than colours are allowed, and the remaining entries are opaque.
    return png_rows(image.width, rows, {PNG_COLOR_TYPE_PALETTE, bits, interlaced, pal.colours, std::move(alpha)});
}

Bytes png_grey_packed(std::uint32_t width, std::uint32_t height, int bits, Image& shown) {
    std::vector<std::uint8_t> levels;
    // The picture that the file should decode to goes out through the parameter, while the packed
    // file itself is the return value.
    shown = grey_levels(width, height, bits, levels);
    std::vector<Bytes> rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        rows.push_back(packed_row(std::span(levels).subspan(std::size_t{y} * width, width), bits));
    }
    return png_rows(width, rows, {PNG_COLOR_TYPE_GRAY, bits});
}

std::vector<Seed> png_seeds() {
    const Image quadrants = vantro_test::quadrant_image(12, 10);
    const Image photo = vantro_test::photo_like_image(13, 11, 4);
    const Image grey_alpha = gradient_image(10, 8, PixelLayout::GrayAlpha);
    const Image grey_alpha_16 = gradient_image(10, 8, PixelLayout::GrayAlpha, SampleDepth::Sixteen);
    const Image rgb_16 = gradient_image(8, 6, PixelLayout::Rgb, SampleDepth::Sixteen);
    const Image rgba_16 = gradient_image(8, 6, PixelLayout::Rgba, SampleDepth::Sixteen);
    const Image grey = gradient_image(10, 8, PixelLayout::Gray);
    // The transparent grey is read from a pixel of the image, so it is certain to occur there. By
    // the gradient's formula its value is 76 + 24 = 100.
    const std::uint16_t grey_clear = vantro_test::rgb_at(grey, 3, 2)[0];
    Image one_bit;
    Image four_bit;
    // These two calls fill the images declared above, so they have to run before the list below
    // copies them as the expected pixels.
    const Bytes grey_1 = png_grey_packed(13, 5, 1, one_bit);
    const Bytes grey_4 = png_grey_packed(9, 6, 4, four_bit);
    // Writes an image in its own layout and depth through png_rows, which is the way to interlace
    // it here. A sample depth other than eight is stored as 16 bits.
    const auto stored = [](const Image& image, bool interlaced) {
        return png_rows(image.width, png_stored_rows(image),
                        {png_colour_type(image.layout), image.depth == SampleDepth::Eight ? 8 : 16, interlaced});
    };
    vantro_test::PngChunks texts;
    texts.texts = {{"Title", "Harbour at dusk", vantro_test::PngText::Kind::Plain},
                   {"Description", "Boats in the harbour, the lights coming on along the quay",
                    vantro_test::PngText::Kind::Compressed},
                   {"Caption", "Café on the quay, before the rain", vantro_test::PngText::Kind::International},
                   {"Comment", "Taken from the lighthouse, looking back at the town over the water",
                    vantro_test::PngText::Kind::InternationalCompressed}};
    vantro_test::PngChunks profile;
    profile.icc_profile = vantro_test::icc_profile(false);
    vantro_test::PngChunks grey_profile;
    grey_profile.icc_profile = vantro_test::icc_profile(true);
    // The three entries hold the same number because the image has a single grey channel.
    grey_profile.transparent = std::array<std::uint16_t, 3>{grey_clear, grey_clear, grey_clear};
    vantro_test::PngChunks green_clear;
    green_clear.transparent = std::array<std::uint16_t, 3>{0, 255, 0};
    return {
        {"png_grey_alpha.png", vantro_test::png_file(grey_alpha), grey_alpha},
        {"png_grey_alpha_16.png", vantro_test::png_file(grey_alpha_16), grey_alpha_16},
        {"png_rgb_16.png", vantro_test::png_file(rgb_16), rgb_16},
        {"png_rgba_16.png", vantro_test::png_file(rgba_16), rgba_16},
        {"png_grey_1bit.png", grey_1, one_bit},
        {"png_grey_4bit.png", grey_4, four_bit},
        {"png_palette_trns.png", png_palette(quadrants, 2, {255, 0, 128}, false), quadrants},
        {"png_rgb_trns.png", vantro_test::png_file(quadrants, green_clear), quadrants},
        {"png_grey_trns_iccp.png", vantro_test::png_file(grey, grey_profile), grey},
        {"png_iccp.png", vantro_test::png_file(quadrants, profile), quadrants},
        {"png_texts.png", vantro_test::png_file(quadrants, texts), quadrants},
        {"png_adam7.png", stored(photo, true), photo},
        {"png_adam7_grey_alpha_16.png", stored(grey_alpha_16, true), grey_alpha_16},
        {"png_adam7_palette.png", png_palette(quadrants, 4, {}, true), quadrants},
    };
}

// The image with its colour premultiplied by its alpha, as a TIFF of
// associated alpha stores it.
Image premultiplied(Image image) {
    // Works on 8-bit samples with alpha as the last channel. The image is taken by value, so the
    // caller's original stays as it was and can serve as the expected result.
    const std::size_t channels = image.channels();
    for (std::size_t p = 0; p < image.samples.size(); p += channels) {
        const std::uint32_t a = image.samples[p + channels - 1];
        for (std::size_t c = 0; c + 1 < channels; ++c) {
            // Adding 127 before the division rounds to the nearest level: 200 at alpha 128 becomes
            // (25600 + 127) / 255 = 100. The inner loop stops before the alpha channel, which is
            // kept unchanged.
            image.samples[p + c] = static_cast<std::uint8_t>((image.samples[p + c] * a + 127) / 255);
        }
    }
    return image;
}

// Declares one sample beyond the colours and says how it relates to them: associated alpha is
// already multiplied into the colour, unassociated alpha is not. The samples per pixel must count
// this one as well.
void extra_alpha(TIFF* tif, std::uint16_t kind) { TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &kind); }

std::vector<Seed> tiff_seeds() {
    const Image quadrants = vantro_test::quadrant_image(12, 10);
    const Image photo = vantro_test::photo_like_image(8, 6, 4);
    const Image grey_16 = gradient_image(12, 10, PixelLayout::Gray, SampleDepth::Sixteen);
    const Image rgb_16 = gradient_image(10, 8, PixelLayout::Rgb, SampleDepth::Sixteen);
    const Image rgba = gradient_image(10, 8, PixelLayout::Rgba);
    const Image grey_alpha = gradient_image(10, 8, PixelLayout::GrayAlpha);
    std::vector<std::uint8_t> levels;
    const Image grey_4 = grey_levels(11, 7, 4, levels);

    // Big-endian, 16-bit grey through Deflate and the 16-bit predictor, turned.
    Bytes grey_be = tiff_made(
        [&](TIFF* tif) {
            page_fields(tif, grey_16, 1, 16, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
            // The expected pixels are the rows as stored, 12 wide and 10 high, so this seed also
            // relies on decode_image leaving the orientation unapplied. Only the tag says that the
            // picture is turned.
            TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_RIGHTTOP);
            write_rows(tif, grey_16);
        },
        "wb");
    Bytes rgb16 = tiff_made([&](TIFF* tif) {
        page_fields(tif, rgb_16, 3, 16, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        write_rows(tif, rgb_16);
    });
    Bytes associated = tiff_made([&](TIFF* tif) {
        page_fields(tif, rgba, 4, 8, PHOTOMETRIC_RGB, COMPRESSION_LZW);
        extra_alpha(tif, EXTRASAMPLE_ASSOCALPHA);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        // The file gets the multiplied colours while the expected pixels are the original ones, so
        // the decoder has to divide by alpha again. At the lowest alpha, 64, one stored level
        // stands for about 4 levels of colour, which is within the tolerance of 8.
        write_rows(tif, premultiplied(rgba));
    });
    Bytes grey_with_alpha = tiff_made([&](TIFF* tif) {
        page_fields(tif, grey_alpha, 2, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS);
        extra_alpha(tif, EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
        write_rows(tif, grey_alpha);
    });
    // Four bits an index into a colour map of 16 (16-bit entries).
    Bytes palette = tiff_made([&](TIFF* tif) {
        const Indexed pal = indexed(quadrants);
        // A colour map for 4-bit indices has 2 to the power of 4 entries per channel, used or not;
        // those beyond the image's colours stay zero.
        std::array<std::uint16_t, 16> red{};
        std::array<std::uint16_t, 16> green{};
        std::array<std::uint16_t, 16> blue{};
        for (std::size_t i = 0; i < pal.colours.size(); ++i) {
            // Multiplying by 257 repeats the byte in both halves of the 16-bit entry, so 255
            // becomes 65535 and 128 becomes 32896.
            red[i] = static_cast<std::uint16_t>(pal.colours[i][0] * 257);
            green[i] = static_cast<std::uint16_t>(pal.colours[i][1] * 257);
            blue[i] = static_cast<std::uint16_t>(pal.colours[i][2] * 257);
        }
        page_fields(tif, quadrants, 1, 4, PHOTOMETRIC_PALETTE, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, quadrants.height);
        for (std::uint32_t y = 0; y < quadrants.height; ++y) {
            // The 12 indices of a row pack into 6 bytes. The row is a fresh vector that libtiff
            // may alter, and the indices stay intact.
            Bytes row = packed_row(std::span(pal.indices).subspan(std::size_t{y} * quadrants.width, quadrants.width), 4);
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) give_up("TIFF palette row");
        }
    });
    Bytes grey4 = tiff_made([&](TIFF* tif) {
        page_fields(tif, grey_4, 1, 4, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
        // Strips of 3 rows divide the 7 rows into 3, 3 and 1.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3);
        for (std::uint32_t y = 0; y < grey_4.height; ++y) {
            // At 11 pixels of 4 bits, a row takes 6 bytes and the last half byte is unused.
            Bytes row = packed_row(std::span(levels).subspan(std::size_t{y} * grey_4.width, grey_4.width), 4);
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) give_up("TIFF grey row");
        }
    });
    // Red, green and blue each in planes of their own.
    Bytes planar = tiff_made([&](TIFF* tif) {
        rgb_fields(tif, quadrants, COMPRESSION_LZW);
        // Overrides the interleaved configuration set by rgb_fields; it has to happen before the
        // first row is written.
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5);
        Bytes plane(quadrants.width);
        // The planes are written one after the other, each from top to bottom, because a
        // compressed strip must be filled in order. The last argument of the write call selects
        // the plane. With 5 rows to a strip, the 10 rows give 2 strips in each plane.
        for (std::uint16_t s = 0; s < 3; ++s) {
            for (std::uint32_t y = 0; y < quadrants.height; ++y) {
                for (std::uint32_t x = 0; x < quadrants.width; ++x) plane[x] = quadrants.row(y)[3 * x + s];
                if (TIFFWriteScanline(tif, plane.data(), y, s) < 0) give_up("TIFF plane row");
            }
        }
    });
    // CMYK inks without black: cyan, magenta and yellow the complements of RGB.
    Bytes cmyk = tiff_made([&](TIFF* tif) {
        page_fields(tif, photo, 4, 8, PHOTOMETRIC_SEPARATED, COMPRESSION_PACKBITS);
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, photo.height);
        Bytes row(std::size_t{photo.width} * 4);
        for (std::uint32_t y = 0; y < photo.height; ++y) {
            for (std::uint32_t x = 0; x < photo.width; ++x) {
                // An ink is what the colour lacks: a red of 255, 0, 0 becomes cyan 0, magenta 255,
                // yellow 255. With black at 0, taking the complements again gives back the
                // original colour.
                for (int c = 0; c < 3; ++c) row[4 * x + c] = static_cast<std::uint8_t>(255 - photo.row(y)[3 * x + c]);
                row[4 * x + 3] = 0;
            }
            if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) give_up("TIFF CMYK row");
        }
    });
    return {
        {"tiff_grey_16_big_endian.tiff", std::move(grey_be), grey_16},
        {"tiff_rgb_16.tiff", std::move(rgb16), rgb_16},
        {"tiff_associated_alpha.tiff", std::move(associated), rgba},
        {"tiff_grey_alpha.tiff", std::move(grey_with_alpha), grey_alpha},
        {"tiff_palette_4bit.tiff", std::move(palette), quadrants},
        {"tiff_grey_4bit.tiff", std::move(grey4), grey_4},
        {"tiff_planar.tiff", std::move(planar), quadrants},
        {"tiff_cmyk.tiff", std::move(cmyk), photo},
    };
}

// A BMP of `info_size`'s header (12: OS/2 core, 16-bit sides and 3-byte
// palette entries; 40; 52, 56 or 108 with the masks inside it), the masks
// after a 40-byte one when given, and rows of `row_of(y)` padded to 4 bytes.
struct BmpForm {
    // Counts the bytes of the info header, its own size field included. Masks belong inside this
    // size for 52 and above, and outside it for 40.
    std::uint32_t info_size = 40;
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;
    bool top_down = false;
    // Colours are given as red, green, blue and are turned round on writing. Their number here
    // decides how many entries the file holds.
    std::vector<Colour> palette = {};
    // Zero tells a reader that the table is as long as the bits per pixel allow, so a shorter
    // palette has to state its length here. The 12-byte header has no such field, and the value is
    // not written there.
    std::uint32_t colours_used = 0;
    std::vector<std::uint32_t> masks = {};
};

Bytes bmp_made(const Image& image, const BmpForm& form, const std::function<Bytes(std::uint32_t y)>& row_of) {
    const bool core = form.info_size == 12;
    // Masks that follow a 40-byte header take space of their own. In a larger header they are
    // already counted in its size, and adding them here would put the pixels too far on.
    const std::uint32_t masks_after = form.info_size == 40 ? 4 * static_cast<std::uint32_t>(form.masks.size()) : 0;
    const std::uint32_t palette_bytes = static_cast<std::uint32_t>(form.palette.size()) * (core ? 3 : 4);
    // Example: a 40-byte header with three masks and no palette puts the pixels at 14 + 40 + 12 =
    // 66.
    const std::uint32_t offset = 14 + form.info_size + masks_after + palette_bytes;
    // Rounds the row up to whole groups of 32 bits. Nine pixels of 16 bits are 144 bits, which
    // gives 5 groups or 20 bytes, 2 of them padding; 13 pixels of one bit take 4 bytes.
    const std::uint32_t stride = (form.bits * image.width + 31) / 32 * 4;
    const auto put16 = [](Bytes& out, std::uint32_t v) { out.insert(out.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}); };
    Bytes out{'B', 'M'};
    put32_le(out, offset + stride * image.height);
    put32_le(out, 0);
    put32_le(out, offset);
    put32_le(out, form.info_size);
    // The short header ends after these four 16-bit fields. It has no place for a compression,
    // masks or a negative height, so those members of the form have no effect on it.
    if (core) {
        put16(out, image.width);
        put16(out, image.height);
        put16(out, 1);
        put16(out, form.bits);
    } else {
        put32_le(out, image.width);
        put32_le(out, form.top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(image.height)) : image.height);
        put16(out, 1);
        put16(out, form.bits);
        put32_le(out, form.compression);
        put32_le(out, stride * image.height);
        put32_le(out, 2835);
        put32_le(out, 2835);
        put32_le(out, form.colours_used);
        put32_le(out, 0);
        // The masks start at byte 54 in both cases: directly after a 40-byte header, or as the
        // first fields beyond the 40 bytes of a larger one.
        for (const std::uint32_t mask : form.masks) put32_le(out, mask);
        // With 108 bytes and four masks, 70 bytes are written so far, so 52 zeros bring the header
        // to its end at 122. For the 40, 52 and 56 byte forms used here the size already matches
        // and nothing is added.
        out.resize(14 + form.info_size + masks_after, 0);  // the rest of a larger header: colour space, zero
    }
    for (const auto& c : form.palette) {
        out.insert(out.end(), {c[2], c[1], c[0]});
        if (!core) out.push_back(0);
    }
    for (std::uint32_t row = 0; row < image.height; ++row) {
        // The callback is asked for image rows, not file rows: bottom-up files ask for the last
        // row first. It returns the pixels without padding, which is added on the next line and
        // must not be needed in the callback.
        Bytes pixels = row_of(form.top_down ? row : image.height - 1 - row);
        pixels.resize(stride, 0);
        out.insert(out.end(), pixels.begin(), pixels.end());
    }
    return out;
}

// A pixel packed into the masks (red, green, blue, alpha), little-endian.
Bytes masked(const Image& image, std::uint32_t y, const std::array<std::uint32_t, 4>& masks, int bytes) {
    Bytes row;
    for (std::uint32_t x = 0; x < image.width; ++x) {
        const std::uint8_t* px = image.row(y) + x * image.channels();
        std::uint32_t value = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            // A mask of zero means that the channel is absent. Skipping it also avoids a shift by
            // 32, the count of trailing zeros in an empty mask, which is undefined for this type.
            if (masks[c] == 0) continue;
            // An image without alpha is written as opaque if the masks ask for an alpha channel.
            const std::uint32_t sample = c < 3 ? px[c] : (image.channels() == 4 ? px[3] : 255);
            const int shift = std::countr_zero(masks[c]);
            const std::uint32_t top = masks[c] >> shift;
            // Scales the sample to the width of the mask, rounding to the nearest step, and moves
            // it into place. A red of 200 under the mask 0xF800 becomes (200 x 31 + 127) / 255 =
            // 24, shifted by 11 to 0xC000. The bits of a mask must be contiguous for this to hold.
            value |= ((sample * top + 127) / 255) << shift;
        }
        for (int i = 0; i < bytes; ++i) row.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return row;
}

std::vector<Seed> bmp_seeds() {
    constexpr std::uint32_t kBitfields = 3;
    constexpr std::uint32_t kAlphaBitfields = 6;
    Image two = vantro_test::quadrant_image(13, 6);
    for (std::uint32_t y = 0; y < two.height; ++y) {
        for (std::uint32_t x = 0; x < two.width; ++x) {
            // Everything that is not red is painted blue, which leaves no more than two colours,
            // as many as one bit can tell apart. The width of 13 leaves the second byte of each
            // row partly used.
            if (vantro_test::rgb_at(two, x, y) != vantro_test::kRed) std::memcpy(two.row(y) + 3 * x, vantro_test::kBlue.data(), 3);
        }
    }
    const Image quadrants = vantro_test::quadrant_image(11, 7);
    const Image photo = vantro_test::photo_like_image(9, 6, 4);
    const Image rgba = gradient_image(7, 5, PixelLayout::Rgba);
    // Indexes the image once and returns a function that keeps its own copy of the indices and the
    // width, so the function does not depend on the image any longer.
    const auto palette_rows = [](const Image& image, int bits) {
        const Indexed pal = indexed(image);
        return [pal, bits, width = image.width](std::uint32_t y) {
            return packed_row(std::span(pal.indices).subspan(std::size_t{y} * width, width), bits);
        };
    };
    // Uses the same indexing as the rows do, so the positions in the palette agree with the stored
    // indices. Black entries fill it up to the wanted length, and no colour is ever cut off. The
    // OS/2 file asks for 16 entries because its header cannot say that there are fewer than 4 bits
    // allow.
    const auto palette_of = [](const Image& image, std::size_t entries) {
        std::vector<Colour> colours = indexed(image).colours;
        colours.resize(std::max(entries, colours.size()), Colour{});
        return colours;
    };
    const auto bgr_rows = [](const Image& image) {
        // The returned function refers to the image and does not copy it. This holds because the
        // images are locals of bmp_seeds and the functions are used up while its result is being
        // built.
        return [&image](std::uint32_t y) {
            Bytes row;
            for (std::uint32_t x = 0; x < image.width; ++x) {
                const std::uint8_t* px = image.row(y) + 3 * x;
                row.insert(row.end(), {px[2], px[1], px[0]});
            }
            return row;
        };
    };
    const auto masked_rows = [](const Image& image, std::array<std::uint32_t, 4> masks, int bytes) {
        return [&image, masks, bytes](std::uint32_t y) { return masked(image, y, masks, bytes); };
    };
    // The layout that a 16-bit BMP has when it names no masks, so the seed made with it is written
    // without a mask list.
    const std::array<std::uint32_t, 4> rgb555{0x7C00, 0x03E0, 0x001F, 0};
    const std::array<std::uint32_t, 4> rgb565{0xF800, 0x07E0, 0x001F, 0};
    const std::array<std::uint32_t, 4> rgb444{0x0F00, 0x00F0, 0x000F, 0};
    const std::array<std::uint32_t, 4> argb8888{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    const std::array<std::uint32_t, 4> abgr8888{0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
    // Ten bits for each colour and two for alpha. Alpha is reduced to the four levels 0 to 3, and
    // the check leaves it out by comparing colours only.
    const std::array<std::uint32_t, 4> rgb1010102{0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    // Takes the first three masks, or all four where the file is to state its alpha as well.
    const auto list = [](const std::array<std::uint32_t, 4>& masks, std::size_t count) {
        return std::vector<std::uint32_t>(masks.begin(), masks.begin() + static_cast<std::ptrdiff_t>(count));
    };
    return {
        {"bmp_1bit.bmp", bmp_made(two, {.bits = 1, .palette = palette_of(two, 2)}, palette_rows(two, 1)), two},
        {"bmp_4bit_few_colours.bmp",
         bmp_made(quadrants, {.bits = 4, .top_down = true, .palette = palette_of(quadrants, 4), .colours_used = 4},
                  palette_rows(quadrants, 4)),
         quadrants},
        {"bmp_os2_4bit.bmp",
         bmp_made(quadrants, {.info_size = 12, .bits = 4, .palette = palette_of(quadrants, 16)},
                  palette_rows(quadrants, 4)),
         quadrants},
        {"bmp_os2_24.bmp", bmp_made(photo, {.info_size = 12}, bgr_rows(photo)), photo},
        {"bmp_555.bmp", bmp_made(photo, {.bits = 16}, masked_rows(photo, rgb555, 2)), photo},
        {"bmp_565_bitfields.bmp",
         bmp_made(photo, {.bits = 16, .compression = kBitfields, .masks = list(rgb565, 3)},
                  masked_rows(photo, rgb565, 2)),
         photo},
        {"bmp_444_in_header.bmp",
         bmp_made(quadrants, {.info_size = 52, .bits = 16, .compression = kBitfields, .masks = list(rgb444, 3)},
                  masked_rows(quadrants, rgb444, 2)),
         quadrants},
        {"bmp_alpha_bitfields.bmp",
         bmp_made(rgba, {.bits = 32, .compression = kAlphaBitfields, .masks = list(argb8888, 4)},
                  masked_rows(rgba, argb8888, 4)),
         rgba},
        {"bmp_1010102_in_header.bmp",
         bmp_made(rgba, {.info_size = 56, .bits = 32, .compression = kBitfields, .masks = list(rgb1010102, 4)},
                  masked_rows(rgba, rgb1010102, 4)),
         rgba},
        {"bmp_v4_alpha_top_down.bmp",
         bmp_made(rgba, {.info_size = 108, .bits = 32, .compression = kBitfields, .top_down = true,
                         .masks = list(abgr8888, 4)},
                  masked_rows(rgba, abgr8888, 4)),
         rgba},
    };
}

// One image of a GIF: where it stands on the screen, whether it carries a
// colour table of its own (else it uses the screen's), how it is disposed
// of, and the colour drawn as transparent.
struct GifPart {
    // The image is borrowed from the caller and must outlive the writing. The part has to lie
    // within the screen at its position.
    const Image* image = nullptr;
    int left = 0;
    int top = 0;
    bool own_table = false;
    int disposal = DISPOSAL_UNSPECIFIED;
    // The colour must be one that the part's table contains; it is looked up there to find the
    // index written to the control block.
    std::optional<Colour> transparent = std::nullopt;
};

// A colour table of the colours, as long as a GIF table must be (a power of two).
ColorMapObject* gif_table(const std::vector<Colour>& colours) {
    // Doubles from 2 until the colours fit: 5 colours give a table of 8, and a single colour gives
    // 2. giflib refuses a length that is not a power of two. The caller frees the returned map.
    int size = 2;
    while (size < static_cast<int>(colours.size())) size *= 2;
    ColorMapObject* map = GifMakeMapObject(size, nullptr);
    if (map == nullptr) give_up("GIF colour table");
    for (std::size_t i = 0; i < colours.size(); ++i) map->Colors[i] = {colours[i][0], colours[i][1], colours[i][2]};
    return map;
}

// A GIF of the parts on a screen of width x height, with a screen colour
// table (of the colours of the parts without their own) when any uses it; a
// GIF89a has a comment and a graphics control block before each part.
Bytes gif_parts(int width, int height, bool gif89, const std::vector<GifPart>& parts) {
    // Collects the colours of the parts that rely on the screen's table, each colour once, in
    // order of appearance. If every part has its own table, the list stays empty and no screen
    // table is written.
    std::vector<Colour> screen_colours;
    for (const auto& part : parts) {
        if (part.own_table) continue;
        for (const auto& c : indexed(*part.image).colours) {
            if (std::ranges::find(screen_colours, c) == screen_colours.end()) screen_colours.push_back(c);
        }
    }
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_to_vector, &error);
    if (gif == nullptr) give_up("GIF open");
    // The version is set before the screen descriptor, which is what writes the file's signature.
    EGifSetGifVersion(gif, gif89);
    ColorMapObject* screen_table = screen_colours.empty() ? nullptr : gif_table(screen_colours);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, screen_table) == GIF_ERROR) give_up("GIF screen");
    if (gif89 && EGifPutComment(gif, "harbour, evening") == GIF_ERROR) give_up("GIF comment");
    for (const auto& part : parts) {
        const Image& image = *part.image;
        // This is the table the part's pixels are looked up in. It must be the same list, in the
        // same order, as the map that goes into the file, or the indices would name other colours.
        const std::vector<Colour> colours = part.own_table ? indexed(image).colours : screen_colours;
        const auto index_of = [&](Colour c) {
            return static_cast<int>(std::ranges::find(colours, c) - colours.begin());
        };
        if (gif89) {
            // The control block carries the disposal, a delay of 20 hundredths of a second and the
            // index of the transparent colour. A GIF87a has no such block, so for that version the
            // disposal and transparency of a part are not written.
            GraphicsControlBlock control{part.disposal, false, 20,
                                         part.transparent ? index_of(*part.transparent) : NO_TRANSPARENT_COLOR};
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_ERROR) give_up("GIF control");
        }
        // A null map makes the part fall back on the screen's table. A map made here is copied by
        // giflib as the descriptor is written, so it is freed after the part's lines.
        ColorMapObject* own = part.own_table ? gif_table(colours) : nullptr;
        if (EGifPutImageDesc(gif, part.left, part.top, static_cast<int>(image.width), static_cast<int>(image.height),
                             false, own) == GIF_ERROR) {
            give_up("GIF image");
        }
        std::vector<GifPixelType> line(image.width);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            for (std::uint32_t x = 0; x < image.width; ++x) {
                line[x] = static_cast<GifPixelType>(index_of(vantro_test::rgb_at(image, x, y)));
            }
            if (EGifPutLine(gif, line.data(), static_cast<int>(image.width)) == GIF_ERROR) give_up("GIF line");
        }
        if (own != nullptr) GifFreeMapObject(own);
    }
    if (screen_table != nullptr) GifFreeMapObject(screen_table);
    // Closing writes the end mark through the same callback, so the bytes are not complete until
    // it has succeeded.
    if (EGifCloseFile(gif, &error) == GIF_ERROR) give_up("GIF close");
    return out;
}

// The first part as the decoder shows it: on a transparent black screen,
// its transparent colour black too.
Image gif_shown(int width, int height, const GifPart& part) {
    // Builds the expected picture independently of the GIF writer: a blank screen with the part's
    // pixels copied to its position. For a 6 x 4 part at 5, 4 the first pixel lands at column 5,
    // row 4.
    Image shown = Image::blank(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), PixelLayout::Rgb);
    for (std::uint32_t y = 0; y < part.image->height; ++y) {
        for (std::uint32_t x = 0; x < part.image->width; ++x) {
            const auto c = vantro_test::rgb_at(*part.image, x, y);
            // A part without a transparent colour compares unequal to every pixel, so nothing is
            // skipped and the whole part is copied.
            if (c == part.transparent) continue;
            std::memcpy(shown.row(y + static_cast<std::uint32_t>(part.top)) + 3 * (x + static_cast<std::uint32_t>(part.left)), c.data(), 3);
        }
    }
    return shown;
}

std::vector<Seed> gif_seeds() {
    const Image quadrants = vantro_test::quadrant_image(16, 12);
    const Image small = vantro_test::quadrant_image(6, 4);
    const Image photo = vantro_test::photo_like_image(10, 5, 2);
    const Image red = vantro_test::solid_image(5, 3, vantro_test::kRed);
    // Later parts lie at other positions and carry other disposals, and each fits the 16 x 12
    // screen: the 10 x 5 photo at 6, 7 ends exactly at its lower right corner.
    const std::vector<GifPart> local{
        {&quadrants, 0, 0, true, DISPOSE_DO_NOT},
        {&small, 3, 2, true, DISPOSE_PREVIOUS},
        {&photo, 6, 7, true, DISPOSE_BACKGROUND},
    };
    const std::vector<GifPart> transparent{
        {&quadrants, 0, 0, false, DISPOSE_DO_NOT, vantro_test::kGreen},
        {&red, 9, 1, false, DISPOSE_BACKGROUND, vantro_test::kRed},
        {&small, 1, 8, true, DISPOSE_PREVIOUS, vantro_test::kBlue},
    };
    // Mixes both sources of colours: the first part brings its own table, and the second uses the
    // screen's, which is then built from that part's single red.
    const std::vector<GifPart> placed{{&small, 5, 4, true}, {&red, 0, 0}};
    // The expected picture is made from the first part alone, since the decoder gives the first
    // image of an animation.
    return {
        {"gif_local_tables.gif", gif_parts(16, 12, true, local), gif_shown(16, 12, local[0])},
        {"gif_transparent.gif", gif_parts(16, 12, true, transparent), gif_shown(16, 12, transparent[0])},
        {"gif87a_placed.gif", gif_parts(20, 14, false, placed), gif_shown(20, 14, placed[0])},
    };
}

// The seeds of the kinds above, each checked.
std::vector<std::pair<std::string, Bytes>> more_image_kinds() {
    std::vector<std::pair<std::string, Bytes>> out;
    for (auto&& kind : {jpeg_orientation_seeds, png_seeds, tiff_seeds, bmp_seeds, gif_seeds}) {
        for (auto& seed : kind()) {
            // The check runs before the name and the bytes are moved out of the seed, and it is
            // the place where the expected pixels are used; they are not passed on to main.
            check_decodes(seed);
            out.emplace_back(std::move(seed.name), std::move(seed.bytes));
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // libsodium has to be initialised before a stream is sealed further down. A negative result
    // means failure, while 1 means that it was initialised already and is accepted.
    if (argc != 2 || sodium_init() < 0) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    const fs::path corpus = argv[1];

    // The main directory gets the orientation and a date, and the EXIF directory a different date
    // with its offset from UTC. A reader that takes the wrong date can be told from one that takes
    // the right one.
    vantro_test::ExifFields fields;
    fields.ifd0 = {vantro_test::exif_short(0x0112, 6), vantro_test::exif_ascii(0x0132, "2021:01:01 10:00:00")};
    fields.ifd0_exif = {vantro_test::exif_ascii(0x9003, "2023:06:15 14:30:00"),
                        vantro_test::exif_ascii(0x9011, "+02:00")};
    const Bytes exif = vantro_test::build_exif(fields);
    const auto image = vantro_test::quadrant_image(12, 8);
    const auto alpha = vantro_test::solid_image(5, 3, {10, 200, 30}, vantro_core::image_utils::PixelLayout::Rgba);

    std::vector<std::pair<std::string, Bytes>> images{
        {"jpeg_exif.jpg", vantro_test::jpeg_file(image, exif, 50)},
        {"png_exif.png", vantro_test::png_file(image, exif)},
        {"png_alpha.png", vantro_test::png_file(alpha)},
        {"webp_exif.webp", vantro_test::webp_file(image, exif)},
        {"gif.gif", vantro_test::gif_file(image)},
        {"bmp.bmp", vantro_test::bmp_file(image)},
        {"tiff_rotated.tiff", vantro_test::tiff_file(image, 8)},
    };
    for (auto& kind : image_kinds()) images.push_back(std::move(kind));
    for (auto& kind : more_image_kinds()) images.push_back(std::move(kind));
    // The regression files are looked for beside the corpus: for fuzz/corpus that is
    // fuzz/regressions/images. The argument is expected without a slash at its end, since the
    // parent of "fuzz/corpus/" is "fuzz/corpus" itself.
    for (auto& kind : heif_kinds(corpus.parent_path() / "regressions" / "images")) images.push_back(std::move(kind));
    // As with the other HEIF files, a variant that could not be encoded is left out of the list.
    if (auto heic = vantro_test::heif_file(image, vantro_test::HeifKind::Heic, 6, exif, 3)) {
        images.emplace_back("heic_exif.heic", std::move(*heic));
    }
    if (auto avif = vantro_test::heif_file(image, vantro_test::HeifKind::Avif, 1)) {
        images.emplace_back("avif.avif", std::move(*avif));
    }
    for (const auto& [name, bytes] : images) {
        // This is where the refused kinds are confirmed and where the images without a check of
        // their own are decoded for the first time. Files already written stay in place if a later
        // one fails.
        check_decodes({name, bytes, std::nullopt});
        write(corpus / "images" / name, bytes);
        // Files whose name mentions EXIF or TIFF also go to the EXIF fuzzer's corpus. The choice
        // goes by the name alone, so a new image meant for both needs one of these words in it.
        if (name.find("exif") != std::string::npos || name.find("tiff") != std::string::npos) {
            write(corpus / "exif" / name, bytes);
        }
    }
    // The bare block, without an image around it, is for the part of the EXIF fuzzer that parses
    // its input directly as a TIFF structure.
    write(corpus / "exif" / "block.tiff", exif);

    // A real stream and journal content to open, and runs that seal and change them.
    std::array<std::uint8_t, 32> key{};
    // A fixed key of the bytes 0x42 to 0x61, used both for the stream and, as the album secret,
    // for the journal entry.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x42 + i);
    const std::string_view plain = "{\"type\":\"SetTitle\",\"title\":\"Holidays\"}";
    const auto stream = vantro_core::crypto::encrypt_stream(as_bytes(plain), key);
    // The leading 0 is the mode, and here the rest of the input is the sealed stream itself; these
    // two files do not have the 12-byte header that stream_run makes.
    Bytes open_stream{0};
    open_stream.insert(open_stream.end(), stream.begin(), stream.end());
    write(corpus / "streams" / "open_stream", open_stream);
    vantro_core::crypto::AlbumSecret secret;
    secret.bytes = key;
    const auto entry = vantro_core::crypto::encrypt_journal_entry(secret, as_bytes(plain));
    Bytes open_entry{0};
    open_entry.insert(open_entry.end(), entry.begin(), entry.end());
    write(corpus / "streams" / "open_journal_content", open_entry);
    // The runs below hold plaintext that the fuzzer seals itself, in mode 1 as a stream and in
    // mode 2 as a journal entry. The second argument is the change made afterwards: 0 none, 1 a
    // flipped byte, 2 a cut, 3 appended bytes. The third is where it happens.
    write(corpus / "streams" / "stream_unchanged", stream_run(1, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "stream_flipped", stream_run(1, 1, 30, 0, 0, plain));
    write(corpus / "streams" / "stream_cut", stream_run(1, 2, 40, 0, 0, plain));
    write(corpus / "streams" / "stream_one_full_chunk_appended", stream_run(1, 3, 0, 1, 1024 * 1024, "ab"));
    // The sizes straddle the chunk limit on purpose: the content is two chunks of 1 MiB and 5
    // bytes, and the cut comes 100 bytes after the first MiB.
    write(corpus / "streams" / "stream_two_chunks_and_a_bit_cut", stream_run(1, 2, 1024 * 1024 + 100, 1, 2 * 1024 * 1024 + 5, "xyz"));
    write(corpus / "streams" / "journal_unchanged", stream_run(2, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_version_flipped", stream_run(2, 1, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_appended", stream_run(2, 3, 0, 0, 0, ""));

    // Transfer blobs read whole (run 0), under the keys of transfer_blob_fuzz.cpp:
    // files with fingerprints ending in 1 and 2, keys of 32 bytes 0x01 and 0x02.
    const auto file_entry = [](std::uint8_t file, vantro_core::Resolution resolution, vantro_core::PieceIndex piece,
                               std::string_view plaintext) {
        vantro_core::sync::upload::dao::TicketPayload piece_entry{{}, resolution, piece, {}};
        // The last byte of the fingerprint and every byte of the key are the same file number.
        // This is the agreement by which the fuzzer finds the key for a piece, so the two must
        // change together.
        piece_entry.fingerprint.bytes.back() = file;
        std::array<std::uint8_t, 32> file_key{};
        file_key.fill(file);
        const auto sealed = vantro_core::crypto::encrypt_stream(as_bytes(plaintext), file_key);
        piece_entry.payload.assign(sealed.begin(), sealed.end());
        return piece_entry;
    };
    const auto blob_run = [](std::span<const vantro_core::sync::upload::dao::TicketPayload> entries) {
        // The run byte 0 stands in front of the finished blob and is not a part of it.
        Bytes run{0};
        const auto blob = vantro_core::sync::upload::write_transfer_blob(entries);
        run.insert(run.end(), blob.begin(), blob.end());
        return run;
    };
    // File 9 is neither of the two files that have keys, and its payload is cut to 5 bytes. It
    // stands between known pieces, so a reader has to step over it to reach the one that follows.
    auto unknown = file_entry(9, vantro_core::Resolution::Screen, 0, "elsewhere");
    unknown.payload.resize(5);
    // The two pieces of file 1 are kept apart by pieces of other files, so a reader cannot count
    // on the pieces of a file standing together.
    const std::vector<vantro_core::sync::upload::dao::TicketPayload> pieces{
        file_entry(1, vantro_core::Resolution::Original, 0, "first eight MiB"),
        file_entry(2, vantro_core::Resolution::Full, 0, "tile 0 0"),
        unknown,
        file_entry(1, vantro_core::Resolution::Original, 1, "second eight MiB"),
    };
    write(corpus / "transfer_blob" / "three_files", blob_run(pieces));
    write(corpus / "transfer_blob" / "version_only", Bytes{0, 0x31});
    // The plaintext is empty, yet the payload is what encrypt_stream makes of it, so the piece is
    // sealed like the others.
    write(corpus / "transfer_blob" / "empty_payload", blob_run(std::vector{file_entry(2, vantro_core::Resolution::Thumbnail, 0, "")}));
    // Runs that write a blob (run 1): three entries (file 1, unknown, file 2),
    // then unchanged, a byte flipped, cut, bytes appended.
    for (const auto& [name, change] : {std::pair{"written_unchanged", 0}, {"written_flipped", 1}, {"written_cut", 2},
                                       {"written_appended", 3}}) {
        // The four runs are the same apart from the change, which is added right after these 17
        // bytes. The order and number of the bytes are the format transfer_blob_fuzz.cpp reads, so
        // a byte added or removed here would shift the meaning of those behind it, the text
        // included.
        Bytes run{1, 3, 0, 2, 4, 0, 12, 2, 1, 0, 0, 7, 1, 3, 1, 0, 20};
        run.push_back(static_cast<std::uint8_t>(change));
        for (std::uint8_t b : {60, 0, 0, 0, 0x5a}) run.push_back(b);
        const std::string_view text = "plaintexts of the pieces, cut one after the other";
        run.insert(run.end(), text.begin(), text.end());
        write(corpus / "transfer_blob" / name, run);
    }
    return 0;
}
