// TIFF through libtiff, read from memory: the first directory, converted by
// libtiff's RGBA reader (every photometric interpretation and bit depth it
// knows, 8 bits per sample out) a strip or a row of tiles at a time, so that
// no raster of the whole image is held beside the one returned. The pixels
// are returned in stored order: the Orientation tag is the EXIF one and is
// applied by the caller, once.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

namespace vantro_core::image_utils::decoders {
namespace {

// No single allocation inside libtiff (a strip or tile buffer) may exceed
// this, nor the memory budget of a file of this size.
constexpr std::uint64_t kMaxSingleAllocation = std::uint64_t{1} << 30;

// The byte budget: the most pixels one byte of the file can give, by the
// compression of its first directory, at one bit a pixel. Uncompressed data
// gives 8; PackBits repeats a byte at most 128 times for two (512); JPEG
// costs at least a bit per 8 x 8 block (512); Deflate expands at most about
// 1033 times (8264); an LZW code of at least 9 bits stands for at most 4096
// bytes (about 29000). CCITT fax coding costs at least a bit per row, so its
// bound grows with the width. The other schemes libtiff may read (LZMA,
// Zstandard, WebP, JBIG, ...) have no such floor: theirs is above what an
// all-white page gives with Zstandard, the most compact of them (35500).
std::uint64_t tiff_max_pixels_per_byte(std::uint16_t compression, std::uint32_t width) {
    switch (compression) {
        case COMPRESSION_NONE: return 8;
        case COMPRESSION_PACKBITS:
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG: return 512;
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_DEFLATE: return 8264;
        case COMPRESSION_LZW: return 32768;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4: return std::uint64_t{8} * width;
        default: return 65536;
    }
}

struct MemoryFile {
    Bytes bytes;
    toff_t position = 0;
    std::string error;
};

tsize_t read_proc(thandle_t handle, tdata_t out, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) return 0;
    const auto n = std::min<toff_t>(static_cast<toff_t>(size), file->bytes.size() - file->position);
    std::memcpy(out, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<tsize_t>(n);
}

tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->bytes.size();
    // toff_t is unsigned: a backward seek arrives as a wrapped value.
    const auto target = static_cast<std::int64_t>(base + offset);
    if (target < 0) return static_cast<toff_t>(-1);
    file->position = static_cast<toff_t>(target);
    return file->position;
}

int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

int on_error(TIFF*, void* user_data, const char* module, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user_data);
    if (!file->error.empty()) return 1;  // keep the first, most specific message
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    file->error = module != nullptr ? fmt::format("{}: {}", module, text) : std::string(text);
    return 1;
}

int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

std::unique_ptr<TIFF, TiffCloser> open(MemoryFile& file) {
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                            TIFFOpenOptionsFree);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(std::min(kMaxSingleAllocation, decode_memory_budget(file.bytes.size()))));
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &file);
    // "m": never map; libtiff reads through read_proc only.
    return std::unique_ptr<TIFF, TiffCloser>(TIFFClientOpenExt("memory", "rm", &file, read_proc, write_proc,
                                                               seek_proc, close_proc, size_proc, map_proc,
                                                               unmap_proc, options.get()));
}

CodecError tiff_error(const MemoryFile& file, std::string_view fallback) {
    return CodecError{fmt::format("TIFF: {}", file.error.empty() ? fallback : file.error)};
}

[[nodiscard]] std::optional<Dimensions> dimensions_of(TIFF* tif) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
        width == 0 || height == 0) {
        return std::nullopt;
    }
    return Dimensions{width, height};
}

// What libtiff's RGBA reader holds at once beside our band: the decoded
// strip or tile it reads rows from (one per sample plane when the planes are
// stored apart), and the rows of a band.
struct Bands {
    std::uint32_t rows = 1;
    std::uint64_t library_bytes = 0;
};

Bands bands_of(TIFF* tif, std::uint32_t height) {
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const std::uint64_t planes = planar == PLANARCONFIG_SEPARATE ? std::max<std::uint16_t>(samples, 1) : 1;
    Bands bands;
    std::uint32_t rows = height;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
        bands.library_bytes = TIFFTileSize64(tif) * planes;
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
        bands.library_bytes = TIFFStripSize64(tif) * planes;
    }
    bands.rows = std::clamp<std::uint32_t>(rows, 1, height);
    return bands;
}

// Rows of libtiff's packed ABGR pixels into the image's rows. libtiff's RGBA
// reader gives premultiplied colour; the image keeps straight alpha.
// `premultiplied`: libtiff hands the colour over multiplied by the alpha,
// which is undone here.
void put_rows(const std::uint32_t* in, std::uint32_t rows, std::uint32_t first_row, Image& image,
              bool premultiplied) {
    const bool alpha = image.layout == PixelLayout::Rgba;
    std::uint8_t* out = image.row(first_row);
    const std::size_t count = static_cast<std::size_t>(image.width) * rows;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t px = in[i];
        const std::uint32_t a = alpha && premultiplied ? TIFFGetA(px) : 255;
        for (const std::uint32_t c : {TIFFGetR(px), TIFFGetG(px), TIFFGetB(px)}) {
            const std::uint32_t straight = (a == 255 || a == 0) ? c : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
            *out++ = static_cast<std::uint8_t>(straight);
        }
        if (alpha) *out++ = static_cast<std::uint8_t>(TIFFGetA(px));
    }
}

struct ReaderEnd {
    void operator()(TIFFRGBAImage* reader) const { TIFFRGBAImageEnd(reader); }
};

}  // namespace

// The bytes of the first directory's strips or tiles that lie inside the
// file, each byte once however many strips name it.
[[nodiscard]] std::uint64_t tiff_image_data(Bytes bytes) {
    MemoryFile file{bytes, 0, {}};
    auto tif = open(file);
    if (!tif) return 0;
    const std::uint32_t count = TIFFNumberOfStrips(tif.get());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [begin, end)
    for (std::uint32_t i = 0; i < count; ++i) {
        int failed = 0;
        const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif.get(), i, &failed);
        if (failed != 0) break;
        const std::uint64_t length = TIFFGetStrileByteCountWithErr(tif.get(), i, &failed);
        if (failed != 0) break;
        if (offset >= bytes.size() || length == 0) continue;
        spans.emplace_back(offset, offset + std::min<std::uint64_t>(length, bytes.size() - offset));
    }
    std::ranges::sort(spans);
    std::uint64_t total = 0;
    std::uint64_t covered = 0;  // the end of the spans counted so far
    for (const auto& [begin, end] : spans) {
        const std::uint64_t from = std::max(begin, covered);
        if (end > from) total += end - from;
        covered = std::max(covered, end);
    }
    return total;
}

Decoded decode_tiff(Bytes bytes) {
    MemoryFile file{bytes, 0, {}};
    auto tif = open(file);
    if (!tif) return std::unexpected(tiff_error(file, "cannot open"));
    const auto size = dimensions_of(tif.get());
    if (!size) return std::unexpected(tiff_error(file, "missing image size"));
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (auto refusal = check_budgets(size->width, size->height, bytes.size(),
                                     tiff_max_pixels_per_byte(compression, size->width))) {
        return std::unexpected(*refusal);
    }

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message)) return std::unexpected(CodecError{fmt::format("TIFF: {}", message)});
    TIFFRGBAImage reader{};
    if (!TIFFRGBAImageBegin(&reader, tif.get(), 1, message)) {
        return std::unexpected(CodecError{fmt::format("TIFF: {}", message)});
    }
    const std::unique_ptr<TIFFRGBAImage, ReaderEnd> end_reader(&reader);
    // Ask for the file's own orientation: libtiff then copies rows as stored.
    reader.req_orientation = reader.orientation;
    const bool alpha = reader.alpha != 0;
    // libtiff multiplies colour by an unassociated alpha for colour images
    // and leaves grey ones as stored: grey with unassociated alpha comes
    // straight, everything else with alpha premultiplied.
    const bool grey = reader.photometric == PHOTOMETRIC_MINISBLACK || reader.photometric == PHOTOMETRIC_MINISWHITE;
    const bool premultiplied = alpha && !(grey && reader.alpha == EXTRASAMPLE_UNASSALPHA);
    const Bands bands = bands_of(tif.get(), size->height);
    const std::uint64_t needed = std::uint64_t{size->width} * size->height * (alpha ? 4 : 3) +
                                 std::uint64_t{size->width} * bands.rows * 4 + bands.library_bytes;
    if (auto refusal = check_memory_budget(needed, bytes, tiff_image_data)) {
        return std::unexpected(CodecError{fmt::format("TIFF: {}", refusal->message)});
    }

    Image image = Image::unset(size->width, size->height, alpha ? PixelLayout::Rgba : PixelLayout::Rgb);
    std::vector<std::uint32_t> band(static_cast<std::size_t>(size->width) * bands.rows);
    for (std::uint32_t row = 0; row < size->height; row += bands.rows) {
        const std::uint32_t rows = std::min(bands.rows, size->height - row);
        // Whole strips or rows of tiles: libtiff decodes each once.
        reader.row_offset = static_cast<int>(row);
        reader.col_offset = 0;
        if (!TIFFRGBAImageGet(&reader, band.data(), size->width, rows)) {
            return std::unexpected(tiff_error(file, "cannot read image data"));
        }
        put_rows(band.data(), rows, row, image, premultiplied);
    }
    return image;
}

[[nodiscard]] std::optional<Dimensions> tiff_dimensions(Bytes bytes) {
    MemoryFile file{bytes, 0, {}};
    auto tif = open(file);
    if (!tif) return std::nullopt;
    return dimensions_of(tif.get());
}

}  // namespace vantro_core::image_utils::decoders
