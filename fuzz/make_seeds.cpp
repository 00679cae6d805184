// Writes the binary seed inputs of fuzz/corpus/ (images, EXIF containers,
// sealed streams) from the test fixtures, so they can be made again after a
// format change:
//
//   build/fuzz/fuzz_make_seeds fuzz/corpus
//
// The text seeds (JSON, answers, headers, codecs, scripts) are kept by hand.
#include "core/crypto/journal.hpp"
#include "core/crypto/stream.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "tests/support/image_fixtures.hpp"

#include <gif_lib.h>
#include <sodium.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using vantro_test::Bytes;
namespace fs = std::filesystem;

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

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

// The file of the coded image with the given properties on its item, and
// the brands given.
Bytes heif_reassembled(const vantro_test::HeifCodedImage& coded, const std::vector<Bytes>& transformation,
                       std::string brand, std::vector<std::string> compatible) {
    vantro_test::HeifLayout layout;
    layout.brand = std::move(brand);
    layout.compatible = std::move(compatible);
    layout.properties = {coded.config, vantro_test::heif_ispe(coded.width, coded.height)};
    vantro_test::HeifItem item{1, coded.item_type, coded.data, {1, 2}};
    for (const Bytes& p : transformation) {
        layout.properties.push_back(p);
        item.properties.push_back(static_cast<std::uint16_t>(layout.properties.size()));
    }
    layout.items.push_back(std::move(item));
    return vantro_test::heif_assemble(layout);
}

// A grid of 2 x 2 copies of the coded image, its output one pixel short of
// the tiles' in each direction.
Bytes heif_grid_of(const vantro_test::HeifCodedImage& tile) {
    vantro_test::HeifLayout layout;
    layout.properties = {tile.config, vantro_test::heif_ispe(tile.width, tile.height),
                         vantro_test::heif_ispe(2 * tile.width - 1, 2 * tile.height - 1)};
    layout.items.push_back({1, "grid", vantro_test::heif_grid_data(2, 2, 2 * tile.width - 1, 2 * tile.height - 1), {3}});
    vantro_test::HeifItemReference dimg{"dimg", 1, {}};
    for (std::uint32_t id = 2; id <= 5; ++id) {
        layout.items.push_back({id, tile.item_type, id == 2 ? tile.data : Bytes{}, {1, 2}, id == 2 ? 0u : 2u});
        dimg.to.push_back(id);
    }
    layout.references.push_back(dimg);
    return vantro_test::heif_assemble(layout);
}

std::vector<std::pair<std::string, Bytes>> heif_kinds(const fs::path& regressions) {
    using vantro_test::HeifKind;
    std::vector<std::pair<std::string, Bytes>> out;
    const auto add = [&](const std::string& name, const std::optional<Bytes>& file) {
        if (file) out.emplace_back(name, *file);
    };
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
    for (const HeifKind kind : {HeifKind::Heic, HeifKind::Avif}) {
        const auto plain = vantro_test::heif_file_with(kind == HeifKind::Heic ? block : image, kind, {.quality = 30});
        const auto coded = plain ? vantro_test::heif_coded_image(*plain) : std::nullopt;
        if (!coded) continue;
        const bool heic = kind == HeifKind::Heic;
        const std::string brand = heic ? "heic" : "avif";
        const std::string ext = heic ? ".heic" : ".avif";
        const std::vector<std::string> still{"mif1", brand};
        out.emplace_back(brand + "_clap_odd_irot" + ext,
                         heif_reassembled(*coded, {heif_clap({11, 1, 7, 1, 1, 2, -1, 2}), heif_irot(1)}, brand, still));
        out.emplace_back(brand + "_imir_irot" + ext, heif_reassembled(*coded, {heif_imir(0), heif_irot(3)}, brand, still));
        // An image sequence's brands over a still image's items.
        const std::string sequence = heic ? "hevc" : "avis";
        out.emplace_back(brand + "_sequence_brand" + ext,
                         heif_reassembled(*coded, {}, sequence, {"msf1", sequence, "mif1", brand}));
        // Tiles under the least size a grid may have: refused.
        out.emplace_back(brand + "_grid_2x2_of_small_tiles" + ext, heif_grid_of(*coded));
    }
    // aom cannot code a deep AVIF here: the coded image of a 10-bit one.
    std::ifstream in(regressions / "avif_10bit_mirrored", std::ios::binary);
    const Bytes deep{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (const auto coded = vantro_test::heif_coded_image(deep)) {
        out.emplace_back("avif_10bit_clap_irot.avif",
                         heif_reassembled(*coded, {heif_clap({15, 1, 11, 1, 0, 1, 0, 1}), heif_irot(1)}, "avif",
                                          {"mif1", "avif"}));
    }
    return out;
}

// The run header of streams_fuzz.cpp: mode, change, where (4), with, large, size (4).
Bytes stream_run(std::uint8_t mode, std::uint8_t change, std::uint32_t where, std::uint8_t large,
                 std::uint32_t large_size, std::string_view plaintext) {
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

[[noreturn]] void give_up(const std::string& what) { throw std::runtime_error(what); }

// A TIFF written by libtiff: `fill` sets the fields and writes the pages.
Bytes tiff_made(const std::function<void(TIFF*)>& fill) {
    std::string path = (fs::temp_directory_path() / "vantro-seed-XXXXXX").string();
    const int fd = mkstemp(path.data());
    if (fd < 0) give_up("TIFF temp file");
    close(fd);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) give_up("TIFF open");
    fill(tif);
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return out;
}

void page_fields(TIFF* tif, const Image& image, std::uint16_t samples, std::uint16_t bits, std::uint16_t photometric,
                 std::uint16_t compression) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
}

void rgb_fields(TIFF* tif, const Image& image, std::uint16_t compression) {
    page_fields(tif, image, 3, 8, PHOTOMETRIC_RGB, compression);
}

void write_rows(TIFF* tif, const Image& image) {
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (TIFFWriteScanline(tif, const_cast<std::uint8_t*>(image.row(y)), y, 0) < 0) give_up("TIFF row");
    }
}

// An RGB strip TIFF in `compression` (a horizontal predictor where it has one).
Bytes tiff_compressed(const Image& image, std::uint16_t compression) {
    return tiff_made([&](TIFF* tif) {
        rgb_fields(tif, image, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8);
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
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 50);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        write_rows(tif, image);
    });
}

// A one-bit page (white where the image is light) in CCITT Group 4.
Bytes tiff_g4(const Image& image) {
    return tiff_made([&](TIFF* tif) {
        page_fields(tif, image, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
        std::vector<std::uint8_t> row((image.width + 7) / 8);
        for (std::uint32_t y = 0; y < image.height; ++y) {
            std::ranges::fill(row, 0);
            for (std::uint32_t x = 0; x < image.width; ++x) {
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
        std::vector<std::uint8_t> tile(side * side * 3);
        for (std::uint32_t ty = 0; ty < image.height; ty += side) {
            for (std::uint32_t tx = 0; tx < image.width; tx += side) {
                std::ranges::fill(tile, 0);
                for (std::uint32_t y = ty; y < std::min(ty + side, image.height); ++y) {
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
            if (!TIFFWriteDirectory(tif)) give_up("TIFF page");
        }
    });
}

int gif_to_vector(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

struct GifFrame {
    const Image* image;
    int left = 0;
    int top = 0;
    bool interlaced = false;
};

// A GIF of the frames on a canvas of `width` x `height`, looping for ever
// when there is more than one, over one palette of the frames' colours.
Bytes gif_of(int width, int height, const std::vector<GifFrame>& frames) {
    std::map<std::array<std::uint8_t, 3>, int> index;
    for (const auto& frame : frames) {
        for (std::uint32_t y = 0; y < frame.image->height; ++y) {
            for (std::uint32_t x = 0; x < frame.image->width; ++x) {
                index.try_emplace(vantro_test::rgb_at(*frame.image, x, y), static_cast<int>(index.size()));
            }
        }
    }
    if (index.size() > 256) give_up("GIF: more than 256 colours");
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_to_vector, &error);
    if (gif == nullptr) give_up("GIF open");
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (const auto& [colour, i] : index) map->Colors[i] = {colour[0], colour[1], colour[2]};
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR) give_up("GIF screen");
    if (frames.size() > 1) {
        const GifByteType loop[] = {1, 0, 0};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, loop);
        EGifPutExtensionTrailer(gif);
    }
    for (const auto& frame : frames) {
        if (frames.size() > 1) {
            GraphicsControlBlock control{DISPOSE_BACKGROUND, false, 10, NO_TRANSPARENT_COLOR};
            GifByteType block[4];
            EGifGCBToExtension(&control, block);
            EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block);
        }
        const Image& image = *frame.image;
        if (EGifPutImageDesc(gif, frame.left, frame.top, static_cast<int>(image.width), static_cast<int>(image.height),
                             frame.interlaced, nullptr) == GIF_ERROR) {
            give_up("GIF image");
        }
        // Interlaced rows go in the four passes' order.
        std::vector<std::uint32_t> order;
        if (frame.interlaced) {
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
    GifFreeMapObject(map);
    EGifCloseFile(gif, &error);
    return out;
}

Bytes webp_lossy(const Image& image) {
    std::uint8_t* encoded = nullptr;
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
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        if (!WebPPictureImportRGB(&picture, frame->samples.data(), static_cast<int>(frame->row_bytes())) ||
            !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
            give_up("WebP frame");
        }
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) || !WebPAnimEncoderAssemble(encoder, &data)) {
        give_up("WebP assemble");
    }
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

void put32_le(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A BMP header (BITMAPINFOHEADER) for `bits` per pixel and `palette` entries.
Bytes bmp_header(const Image& image, std::int32_t height, std::uint16_t bits, std::uint32_t palette,
                 std::uint32_t data_size) {
    const std::uint32_t offset = 14 + 40 + 4 * palette;
    Bytes out{'B', 'M'};
    put32_le(out, offset + data_size);
    put32_le(out, 0);
    put32_le(out, offset);
    put32_le(out, 40);
    put32_le(out, image.width);
    put32_le(out, static_cast<std::uint32_t>(height));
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
    std::map<std::array<std::uint8_t, 3>, std::uint8_t> index;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            index.try_emplace(vantro_test::rgb_at(image, x, y), static_cast<std::uint8_t>(index.size()));
        }
    }
    const std::uint32_t stride = (image.width + 3) / 4 * 4;
    Bytes out = bmp_header(image, static_cast<std::int32_t>(image.height), 8,
                           static_cast<std::uint32_t>(index.size()), stride * image.height);
    std::vector<std::array<std::uint8_t, 3>> colours(index.size());
    for (const auto& [colour, i] : index) colours[i] = colour;
    for (const auto& c : colours) out.insert(out.end(), {c[2], c[1], c[0], 0});
    for (std::uint32_t row = 0; row < image.height; ++row) {
        const std::uint32_t y = image.height - 1 - row;
        for (std::uint32_t x = 0; x < image.width; ++x) out.push_back(index.at(vantro_test::rgb_at(image, x, y)));
        out.resize(out.size() + (stride - image.width), 0);
    }
    return out;
}

// 32 bits per pixel (BGRX), top-down rows (a negative height).
Bytes bmp_top_down_32(const Image& image) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sodium_init() < 0) {
        std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
        return 2;
    }
    const fs::path corpus = argv[1];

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
    for (auto& kind : heif_kinds(corpus.parent_path() / "regressions" / "images")) images.push_back(std::move(kind));
    if (auto heic = vantro_test::heif_file(image, vantro_test::HeifKind::Heic, 6, exif, 3)) {
        images.emplace_back("heic_exif.heic", std::move(*heic));
    }
    if (auto avif = vantro_test::heif_file(image, vantro_test::HeifKind::Avif, 1)) {
        images.emplace_back("avif.avif", std::move(*avif));
    }
    for (const auto& [name, bytes] : images) {
        write(corpus / "images" / name, bytes);
        if (name.find("exif") != std::string::npos || name.find("tiff") != std::string::npos) {
            write(corpus / "exif" / name, bytes);
        }
    }
    write(corpus / "exif" / "block.tiff", exif);

    // A real stream and journal content to open, and runs that seal and change them.
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x42 + i);
    const std::string_view plain = "{\"type\":\"SetTitle\",\"title\":\"Holidays\"}";
    const auto stream = vantro_core::crypto::encrypt_stream(as_bytes(plain), key);
    Bytes open_stream{0};
    open_stream.insert(open_stream.end(), stream.begin(), stream.end());
    write(corpus / "streams" / "open_stream", open_stream);
    vantro_core::crypto::AlbumSecret secret;
    secret.bytes = key;
    const auto entry = vantro_core::crypto::encrypt_journal_entry(secret, as_bytes(plain));
    Bytes open_entry{0};
    open_entry.insert(open_entry.end(), entry.begin(), entry.end());
    write(corpus / "streams" / "open_journal_content", open_entry);
    write(corpus / "streams" / "stream_unchanged", stream_run(1, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "stream_flipped", stream_run(1, 1, 30, 0, 0, plain));
    write(corpus / "streams" / "stream_cut", stream_run(1, 2, 40, 0, 0, plain));
    write(corpus / "streams" / "stream_one_full_chunk_appended", stream_run(1, 3, 0, 1, 1024 * 1024, "ab"));
    write(corpus / "streams" / "stream_two_chunks_and_a_bit_cut", stream_run(1, 2, 1024 * 1024 + 100, 1, 2 * 1024 * 1024 + 5, "xyz"));
    write(corpus / "streams" / "journal_unchanged", stream_run(2, 0, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_version_flipped", stream_run(2, 1, 0, 0, 0, plain));
    write(corpus / "streams" / "journal_appended", stream_run(2, 3, 0, 0, 0, ""));

    // Transfer blobs read whole (run 0), under the keys of transfer_blob_fuzz.cpp:
    // files with fingerprints ending in 1 and 2, keys of 32 bytes 0x01 and 0x02.
    const auto file_entry = [](std::uint8_t file, vantro_core::Resolution resolution, vantro_core::PieceIndex piece,
                               std::string_view plaintext) {
        vantro_core::sync::upload::dao::TicketPayload piece_entry{{}, resolution, piece, {}};
        piece_entry.fingerprint.bytes.back() = file;
        std::array<std::uint8_t, 32> file_key{};
        file_key.fill(file);
        const auto sealed = vantro_core::crypto::encrypt_stream(as_bytes(plaintext), file_key);
        piece_entry.payload.assign(sealed.begin(), sealed.end());
        return piece_entry;
    };
    const auto blob_run = [](std::span<const vantro_core::sync::upload::dao::TicketPayload> entries) {
        Bytes run{0};
        const auto blob = vantro_core::sync::upload::write_transfer_blob(entries);
        run.insert(run.end(), blob.begin(), blob.end());
        return run;
    };
    auto unknown = file_entry(9, vantro_core::Resolution::Screen, 0, "elsewhere");
    unknown.payload.resize(5);
    const std::vector<vantro_core::sync::upload::dao::TicketPayload> pieces{
        file_entry(1, vantro_core::Resolution::Original, 0, "first eight MiB"),
        file_entry(2, vantro_core::Resolution::Full, 0, "tile 0 0"),
        unknown,
        file_entry(1, vantro_core::Resolution::Original, 1, "second eight MiB"),
    };
    write(corpus / "transfer_blob" / "three_files", blob_run(pieces));
    write(corpus / "transfer_blob" / "version_only", Bytes{0, 0x31});
    write(corpus / "transfer_blob" / "empty_payload", blob_run(std::vector{file_entry(2, vantro_core::Resolution::Thumbnail, 0, "")}));
    // Runs that write a blob (run 1): three entries (file 1, unknown, file 2),
    // then unchanged, a byte flipped, cut, bytes appended.
    for (const auto& [name, change] : {std::pair{"written_unchanged", 0}, {"written_flipped", 1}, {"written_cut", 2},
                                       {"written_appended", 3}}) {
        Bytes run{1, 3, 0, 2, 4, 0, 12, 2, 1, 0, 0, 7, 1, 3, 1, 0, 20};
        run.push_back(static_cast<std::uint8_t>(change));
        for (std::uint8_t b : {60, 0, 0, 0, 0x5a}) run.push_back(b);
        const std::string_view text = "plaintexts of the pieces, cut one after the other";
        run.insert(run.end(), text.begin(), text.end());
        write(corpus / "transfer_blob" / name, run);
    }
    return 0;
}
