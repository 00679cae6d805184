// PNG through libpng: every colour type and bit depth, palettes and tRNS
// expanded to alpha, 16-bit samples kept (in the machine's byte order).
// libpng reports errors by longjmp; as with JPEG, the jumping function keeps
// its state in a caller-owned struct and holds no C++ objects of its own.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>

#include <bit>
#include <csetjmp>
#include <cstring>
#include <png.h>

namespace vantro_core::image_utils::decoders {
namespace {

struct PngJob {
    Bytes bytes;
    std::size_t read_at = 0;
    bool header_only = false;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = {};
    bool over_budget = false;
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

[[nodiscard]] bool run(PngJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_set_read_fn(job.png, &job, read_from_memory);
    png_read_info(job.png, job.info);
    job.header = {png_get_image_width(job.png, job.info), png_get_image_height(job.png, job.info)};
    if (job.header_only) return true;
    if (!fits_pixel_budget(job.header.width, job.header.height)) {
        job.over_budget = true;
        return false;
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
    const bool ok = job.info != nullptr && run(job);
    png_destroy_read_struct(&job.png, job.info != nullptr ? &job.info : nullptr, nullptr);
    return ok;
}

}  // namespace

Decoded decode_png(Bytes bytes) {
    PngJob job;
    job.bytes = bytes;
    if (!run_job(job)) {
        if (job.over_budget) return std::unexpected(*check_pixel_budget(job.header.width, job.header.height));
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
