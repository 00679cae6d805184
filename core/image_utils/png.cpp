// PNG through libpng: every colour type and bit depth, palettes and tRNS
// expanded to alpha, 16-bit samples kept (in the machine's byte order).
// libpng reports errors by longjmp; as with JPEG, the jumping function keeps
// its state in a caller-owned struct and holds no C++ objects of its own.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>

namespace vantro_core::image_utils::decoders {
namespace {

// libpng's own limits, set on every read rather than left to how the system's
// libpng was configured (these are its usual defaults): no side wider or
// taller than this, no ancillary chunk whose data, once decompressed, needs
// more than this, and no more than this many ancillary chunks kept. Only
// tRNS is still read among the ancillary chunks (see skip_unused_chunks):
// the limits stay as a second line.
constexpr png_uint_32 kMaxSide = 1'000'000;
constexpr png_alloc_size_t kMaxChunkBytes = 8'000'000;
constexpr png_uint_32 kMaxCachedChunks = 1000;

// Deflate turns one byte into at most about 1032: image data can never fill
// more than that many times its compressed size. The raster is only set aside
// when the file's IDAT chunks could fill it, so a small file that declares a
// large image costs no more memory than its data could ever produce.
constexpr std::uint64_t kMaxDeflateExpansion = 1033;

struct PngJob {
    Bytes bytes;
    std::size_t read_at = 0;
    bool header_only = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    bool over_budget = false;
    std::optional<MemoryRefusal> over_memory;  // refused by the memory budget
    Dimensions header;
    Image image;
    std::vector<png_bytep> rows;
};

void on_error(png_structp png, png_const_charp message) {
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->message, sizeof job->message, "%s", message);
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (length > job->bytes.size() - job->read_at) png_error(png, "unexpected end of data");
    std::memcpy(out, job->bytes.data() + job->read_at, length);
    job->read_at += length;
}

}  // namespace

// The bytes of image data the file holds: those of every IDAT chunk, found
// from the chunk heads. A chunk that runs past the end of the file counts
// only the bytes before the end, whatever length its head declares.
[[nodiscard]] std::uint64_t png_image_data(Bytes bytes) {
    if (bytes.size() < 8) return 0;
    constexpr std::size_t signature = 8;
    std::uint64_t total = 0;
    std::size_t at = signature;
    while (at + 8 <= bytes.size()) {
        const std::uint64_t length = std::uint64_t{bytes[at]} << 24 | std::uint64_t{bytes[at + 1]} << 16 |
                                     std::uint64_t{bytes[at + 2]} << 8 | bytes[at + 3];
        const std::uint64_t held = std::min<std::uint64_t>(length, bytes.size() - at - 8);
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) total += held;
        if (held < length) break;
        at += 8 + static_cast<std::size_t>(length) + 4;  // head, data, CRC
    }
    return total;
}

namespace {

// Every chunk the decoder does not use is skipped unread, on the header read
// too: libpng would otherwise inflate and keep each text chunk (zTXt, iTXt:
// up to kMaxChunkBytes each, kMaxCachedChunks of them), the ICC profile and
// the rest in png_read_info, before any budget is looked at, so that a 1 x 1
// file of 3 MB of such chunks cost gigabytes and many seconds. libpng's own
// list for a count of -1 is every ancillary chunk it knows but tRNS, the one
// that changes the pixels here (no gamma, background or shift is asked for);
// unknown chunks follow the default, NEVER. The EXIF data and texts of a PNG
// are read elsewhere from the bytes, never through libpng.
void skip_unused_chunks(png_structp png) { png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1); }

[[nodiscard]] bool run(PngJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    skip_unused_chunks(job.png);
    png_set_user_limits(job.png, kMaxSide, kMaxSide);
    png_set_chunk_malloc_max(job.png, kMaxChunkBytes);
    png_set_chunk_cache_max(job.png, kMaxCachedChunks);
    png_set_read_fn(job.png, &job, read_from_memory);
    png_read_info(job.png, job.info);
    job.header = {png_get_image_width(job.png, job.info), png_get_image_height(job.png, job.info)};
    if (job.header_only) return true;
    if (!fits_pixel_budget(job.header.width, job.header.height)) {
        job.over_budget = true;
        return false;
    }
    const std::uint64_t source_bits =
        std::uint64_t{png_get_channels(job.png, job.info)} * png_get_bit_depth(job.png, job.info);
    const std::uint64_t least_image_data = (std::uint64_t{job.header.width} * job.header.height * source_bits + 7) / 8;
    if (least_image_data > png_image_data(job.bytes) * kMaxDeflateExpansion) {
        png_error(job.png, "the image data is too short for the declared size");
    }

    const int colour_type = png_get_color_type(job.png, job.info);
    const int bit_depth = png_get_bit_depth(job.png, job.info);
    if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job.png);
    if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(job.png);
    if (png_get_valid(job.png, job.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job.png);
    if (bit_depth == 16 && std::endian::native == std::endian::little) png_set_swap(job.png);
    png_set_interlace_handling(job.png);
    png_read_update_info(job.png, job.info);

    const int channels = png_get_channels(job.png, job.info);
    const int depth = png_get_bit_depth(job.png, job.info);
    PixelLayout layout = PixelLayout::Rgb;
    switch (channels) {
        case 1: layout = PixelLayout::Gray; break;
        case 2: layout = PixelLayout::GrayAlpha; break;
        case 3: layout = PixelLayout::Rgb; break;
        case 4: layout = PixelLayout::Rgba; break;
        default: png_error(job.png, "unexpected channel count");
    }
    if (depth != 8 && depth != 16) png_error(job.png, "unexpected bit depth");
    const std::uint64_t needed =
        std::uint64_t{png_get_rowbytes(job.png, job.info)} * job.header.height + sizeof(png_bytep) * job.header.height;
    job.over_memory = memory_refusal(needed, job.bytes, png_image_data);
    if (job.over_memory) return false;
    job.image = Image::blank(job.header.width, job.header.height, layout,
                             depth == 16 ? SampleDepth::Sixteen : SampleDepth::Eight);
    if (png_get_rowbytes(job.png, job.info) != job.image.row_bytes()) png_error(job.png, "row size mismatch");
    job.rows.resize(job.header.height);
    for (std::uint32_t y = 0; y < job.header.height; ++y) job.rows[y] = job.image.row(y);
    png_read_image(job.png, job.rows.data());
    return true;
}

[[nodiscard]] bool run_job(PngJob& job) {
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (job.png == nullptr) return false;
    job.info = png_create_info_struct(job.png);
    bool ok = false;
    try {
        ok = job.info != nullptr && run(job);
    } catch (...) {  // the raster could not be set aside
        png_destroy_read_struct(&job.png, job.info != nullptr ? &job.info : nullptr, nullptr);
        throw;
    }
    png_destroy_read_struct(&job.png, job.info != nullptr ? &job.info : nullptr, nullptr);
    return ok;
}

}  // namespace

Decoded decode_png(Bytes bytes) {
    PngJob job;
    job.bytes = bytes;
    if (!run_job(job)) {
        if (job.over_budget) return std::unexpected(*check_pixel_budget(job.header.width, job.header.height));
        if (job.over_memory) {
            return std::unexpected(CodecError{fmt::format("PNG: {}", memory_refusal_error(*job.over_memory).message)});
        }
        return std::unexpected(CodecError{fmt::format("PNG: {}", job.message[0] ? job.message : "cannot read")});
    }
    return std::move(job.image);
}

[[nodiscard]] std::optional<Dimensions> png_dimensions(Bytes bytes) {
    PngJob job;
    job.bytes = bytes;
    job.header_only = true;
    if (!run_job(job) || job.header.width == 0 || job.header.height == 0) return std::nullopt;
    return job.header;
}

}  // namespace vantro_core::image_utils::decoders
