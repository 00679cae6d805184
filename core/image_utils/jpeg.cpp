// JPEG through the libjpeg API of libjpeg-turbo: decoding (optionally at a
// reduced DCT scale), header-only size reading and encoding.
//
// libjpeg reports fatal errors through a callback that must not return; it
// jumps back (longjmp) to the function that started the work. Each job keeps
// its state in a struct owned by the caller and the jumping function holds no
// C++ objects of its own, so nothing is skipped or left indeterminate by the
// jump.
#include "core/image_utils/decoders.hpp"

#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace vantro_core::image_utils::decoders {
namespace {

// A progressive JPEG with hundreds of tiny scans costs time out of all
// proportion to its size: each scan walks every block of the image again.
// libjpeg-turbo's own progression writes 10 scans for colour and 6 for
// grey, and encoders that search for the best progression stay within a few
// dozen; 64 leaves them all room while bounding a hostile file's time to a
// few dozen passes over a raster the memory budget allows.
constexpr int kMaxScans = 64;

// The byte budget: every 8 x 8 block of the component that covers the whole
// raster costs at least one bit of Huffman-coded data (the shortest code of
// its DC difference in a progressive DC scan; a baseline scan adds an
// end-of-block code, two bits), so one byte of a file holds at most 512
// pixels, however plain the image: an all-white greyscale baseline JPEG
// comes to 256. Arithmetic-coded files, which cameras and common encoders
// never write, are held to the same bound.
constexpr std::uint64_t kMaxJpegPixelsPerByte = 512;

// A region is decoded with this many extra pixels on each side (one iMCU of
// 4:2:0 data) where the image has them, so that chroma upsampling at the
// region's edges sees the same neighbours as in a whole-image decode.
constexpr JDIMENSION kRegionMargin = 16;

// What libjpeg may set aside for one image besides the caller's raster: a
// multi-scan (progressive) image keeps every DCT coefficient of every
// component until its last scan, 2 bytes a coefficient, about twice a full
// RGB raster (4:4:4) and less when subsampled. Four times the full raster
// plus room for the tables leaves that to real images; beyond it libjpeg
// fails with "insufficient memory" instead of following a small file's
// declared size into gigabytes.
std::size_t decoder_memory_limit(const jpeg_decompress_struct& cinfo) {
    constexpr std::uint64_t tables = std::uint64_t{16} << 20;
    const std::uint64_t raster = std::uint64_t{cinfo.image_width} * cinfo.image_height *
                                 static_cast<std::uint64_t>(std::max(cinfo.num_components, 1));
    return static_cast<std::size_t>(4 * raster + tables);
}

// The memory libjpeg sets aside for a multi-scan (progressive) image: every
// DCT coefficient of every component, 2 bytes each, at full size whatever
// the output scale, kept until the last scan. A single-scan image needs a
// row of blocks at a time, which the memory budget's allowance covers.
std::uint64_t coefficient_bytes(j_decompress_ptr cinfo) {
    if (!jpeg_has_multiple_scans(cinfo)) return 0;
    std::uint64_t total = 0;
    for (int c = 0; c < cinfo->num_components; ++c) {
        const jpeg_component_info& comp = cinfo->comp_info[c];
        // Rounded up to whole MCUs, as libjpeg allocates them.
        const std::uint64_t h = static_cast<std::uint64_t>(std::max(comp.h_samp_factor, 1));
        const std::uint64_t v = static_cast<std::uint64_t>(std::max(comp.v_samp_factor, 1));
        const std::uint64_t blocks_wide = (comp.width_in_blocks + h - 1) / h * h;
        const std::uint64_t blocks_high = (comp.height_in_blocks + v - 1) / v * v;
        total += blocks_wide * blocks_high * DCTSIZE2 * sizeof(JCOEF);
    }
    return total;
}

// A byte of 0xFF in scan data is followed by 0 (a stuffed byte) or a restart
// marker; anything else ends the scan.
bool continues_scan(std::uint8_t next) { return next == 0x00 || (next >= 0xD0 && next <= 0xD7); }

}  // namespace

// The bytes of every scan's entropy-coded data: from the end of each SOS
// segment to the marker that ends it. Segments (tables, comments, APPn
// metadata) and whatever follows the end-of-image marker are not counted.
[[nodiscard]] std::uint64_t jpeg_image_data(Bytes b) {
    if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return 0;
    std::uint64_t total = 0;
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF) {  // stray bytes between segments
            ++at;
            continue;
        }
        const std::uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD9) break;  // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        const std::size_t length = static_cast<std::size_t>(b[at + 2]) << 8 | b[at + 3];
        if (length < 2) break;
        at += 2 + length;
        if (marker != 0xDA || at >= b.size()) continue;
        const std::size_t start = at;
        for (;;) {
            const void* found = std::memchr(b.data() + at, 0xFF, b.size() - at);
            if (found == nullptr) {
                at = b.size();
                break;
            }
            at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - b.data());
            if (at + 1 >= b.size()) {
                at = b.size();
                break;
            }
            if (!continues_scan(b[at + 1])) break;
            at += 2;
        }
        total += at - start;
    }
    return total;
}

namespace {

bool jpeg_fits_budgets(Dimensions header, Bytes bytes) {
    return fits_pixel_budget(header.width, header.height) &&
           fits_byte_budget(header.width, header.height, bytes.size(), kMaxJpegPixelsPerByte);
}

CodecError jpeg_budget_error(Dimensions header, Bytes bytes) {
    return *check_budgets(header.width, header.height, bytes.size(), kMaxJpegPixelsPerByte);
}

CodecError memory_error(const MemoryRefusal& refusal) {
    return CodecError{fmt::format("JPEG: {}", memory_refusal_error(refusal).message)};
}

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_with_message(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings are ignored, except running out of data: libjpeg would pad a
// truncated image with grey and call it a success.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) fail_with_message(cinfo);
}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMaxScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        std::snprintf(err->message, sizeof err->message, "JPEG has more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

void install_error_manager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = fail_with_message;
    err.pub.emit_message = on_message;
    err.message[0] = '\0';
}

struct DecodeJob {
    Bytes bytes;
    DecodeRequest request;
    bool header_only = false;
    ErrorManager err{};
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    bool created = false;
    bool over_budget = false;  // refused by our own size check
    std::optional<MemoryRefusal> over_memory;  // refused by the memory budget
    bool bad_region = false;
    Dimensions header;
    Image image;
    std::vector<std::uint8_t> scratch;  // one decoded row, for CMYK and regions
    std::vector<JSAMPROW> rows;
};

void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width, bool inverted) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const std::uint32_t k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int c = 0; c < 3; ++c) {
            const std::uint32_t v = inverted ? cmyk[c] : 255u - cmyk[c];
            rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
        }
    }
}

// Returns false when libjpeg failed (message in job.err) or the image is over
// the pixel budget. Builds no C++ objects of its own: libjpeg may jump out.
[[nodiscard]] bool run_decode(DecodeJob& job) {
    if (setjmp(job.err.jump)) return false;
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    job.progress.progress_monitor = on_progress;
    job.cinfo.progress = &job.progress;
    jpeg_mem_src(&job.cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
    jpeg_read_header(&job.cinfo, TRUE);
    job.header = {job.cinfo.image_width, job.cinfo.image_height};
    job.cinfo.mem->max_memory_to_use = static_cast<long>(decoder_memory_limit(job.cinfo));
    if (job.header_only) return true;
    if (!jpeg_fits_budgets(job.header, job.bytes)) {
        job.over_budget = true;
        return false;
    }

    const J_COLOR_SPACE source = job.cinfo.jpeg_color_space;
    const bool cmyk = source == JCS_CMYK || source == JCS_YCCK;
    const bool grey = source == JCS_GRAYSCALE;
    job.cinfo.out_color_space = cmyk ? JCS_CMYK : (grey ? JCS_GRAYSCALE : JCS_RGB);
    const PixelLayout layout = grey ? PixelLayout::Gray : PixelLayout::Rgb;
    const bool inverted_cmyk = job.cinfo.saw_Adobe_marker != 0;
    const std::size_t in_channels = cmyk ? 4 : (grey ? 1 : 3);

    if (job.request.region) {
        const PixelRegion& r = *job.request.region;
        if (!region_inside(r, job.header.width, job.header.height)) {
            job.bad_region = true;
            return false;
        }
        const std::uint64_t needed = coefficient_bytes(&job.cinfo) +
                                     std::uint64_t{r.width} * r.height * channel_count(layout) +
                                     std::uint64_t{job.header.width} * in_channels;
        job.over_memory = memory_refusal(needed, job.bytes, jpeg_image_data);
        if (job.over_memory) return false;
        jpeg_start_decompress(&job.cinfo);
        JDIMENSION left = r.x > kRegionMargin ? r.x - kRegionMargin : 0;
        JDIMENSION width = std::min<JDIMENSION>(job.cinfo.output_width, r.x + r.width + kRegionMargin) - left;
        // Moves `left` down to an iMCU boundary and widens `width` to match.
        jpeg_crop_scanline(&job.cinfo, &left, &width);
        const JDIMENSION top = r.y > kRegionMargin ? r.y - kRegionMargin : 0;
        if (top > 0 && jpeg_skip_scanlines(&job.cinfo, top) != top) return false;
        job.image = Image::unset(r.width, r.height, layout);
        job.scratch.resize(static_cast<std::size_t>(job.cinfo.output_width) * in_channels);
        const std::size_t skip = static_cast<std::size_t>(r.x - left) * in_channels;
        while (job.cinfo.output_scanline < r.y + r.height) {
            const std::uint32_t y = job.cinfo.output_scanline;
            JSAMPROW row = job.scratch.data();
            if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return false;
            if (y < r.y) continue;
            std::uint8_t* out = job.image.row(y - r.y);
            if (cmyk) {
                cmyk_to_rgb(job.scratch.data() + skip, out, r.width, inverted_cmyk);
            } else {
                std::memcpy(out, job.scratch.data() + skip, job.image.row_bytes());
            }
        }
        // The rows below the region are never decoded.
        return true;
    }

    const auto& request = job.request;
    if (request.min_width > 0 && request.min_height > 0) {
        // The scales with SIMD inverse transforms: the others (3/8, 5/8, 6/8,
        // 7/8) are plain C in libjpeg-turbo and cost more than decoding at
        // the next of these and resampling a little more.
        for (unsigned num : {1u, 2u, 4u, 8u}) {
            job.cinfo.scale_num = num;
            job.cinfo.scale_denom = 8;
            jpeg_calc_output_dimensions(&job.cinfo);
            if (job.cinfo.output_width >= request.min_width &&
                job.cinfo.output_height >= request.min_height) {
                break;
            }
        }
    }

    jpeg_calc_output_dimensions(&job.cinfo);
    const std::uint64_t needed =
        coefficient_bytes(&job.cinfo) +
        std::uint64_t{job.cinfo.output_width} * job.cinfo.output_height * channel_count(layout) +
        (cmyk ? std::uint64_t{job.cinfo.output_width} * 4 : 0);
    job.over_memory = memory_refusal(needed, job.bytes, jpeg_image_data);
    if (job.over_memory) return false;
    jpeg_start_decompress(&job.cinfo);
    const std::uint32_t width = job.cinfo.output_width;
    const std::uint32_t height = job.cinfo.output_height;
    job.image = Image::unset(width, height, layout);
    if (cmyk) job.scratch.resize(static_cast<std::size_t>(width) * 4);
    job.rows.resize(static_cast<std::size_t>(job.cinfo.rec_outbuf_height));
    while (job.cinfo.output_scanline < height) {
        const std::uint32_t y = job.cinfo.output_scanline;
        if (cmyk) {
            JSAMPROW row = job.scratch.data();
            if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return false;
            cmyk_to_rgb(job.scratch.data(), job.image.row(y), width, inverted_cmyk);
            continue;
        }
        const std::uint32_t wanted =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(job.rows.size()), height - y);
        for (std::uint32_t i = 0; i < wanted; ++i) job.rows[i] = job.image.row(y + i);
        if (jpeg_read_scanlines(&job.cinfo, job.rows.data(), wanted) == 0) return false;
    }
    // The trailing markers are not read: every scanline is complete, and a
    // missing end-of-image marker after complete data is no damage.
    return true;
}

CodecError decode_error(const DecodeJob& job) {
    if (job.over_budget) return jpeg_budget_error(job.header, job.bytes);
    if (job.over_memory) return memory_error(*job.over_memory);
    if (job.bad_region) return region_error(*job.request.region);
    if (job.err.message[0] != '\0') return CodecError{fmt::format("JPEG: {}", job.err.message)};
    return CodecError{"JPEG: incomplete image data"};
}

// The rows handed to the encoder at a time when the image is turned on the
// way: four bands of 4:2:0 data. A quarter turn reads a piece of every
// source row for each band, so taller bands read the source in fewer, longer
// runs (16 rows took twice as long to turn as 64), while the band itself
// still stays in the cache for the encoder.
constexpr std::uint32_t kTurnedBandRows = 64;

struct EncodeJob {
    const Image* image = nullptr;
    // An EXIF orientation to apply on the way (2 to 8), or 1.
    std::uint32_t orientation = 1;
    int quality = 80;
    ErrorManager err{};
    jpeg_compress_struct cinfo{};
    bool created = false;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    std::vector<std::uint8_t> band;  // turned rows, kTurnedBandRows of them
    std::vector<JSAMPROW> rows;
};

[[nodiscard]] bool run_encode(EncodeJob& job) {
    if (setjmp(job.err.jump)) return false;
    jpeg_create_compress(&job.cinfo);
    job.created = true;
    jpeg_mem_dest(&job.cinfo, &job.out, &job.out_size);
    const Image& image = *job.image;
    const bool grey = image.layout == PixelLayout::Gray;
    const bool turned = job.orientation >= 2 && job.orientation <= 8;
    const bool swaps = job.orientation >= 5 && job.orientation <= 8;
    job.cinfo.image_width = swaps ? image.height : image.width;
    job.cinfo.image_height = swaps ? image.width : image.height;
    job.cinfo.input_components = grey ? 1 : 3;
    job.cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, job.quality, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    const std::size_t row_bytes = static_cast<std::size_t>(job.cinfo.image_width) * image.bytes_per_pixel();
    while (job.cinfo.next_scanline < job.cinfo.image_height) {
        const std::uint32_t y = job.cinfo.next_scanline;
        if (!turned) {
            JSAMPROW row = const_cast<JSAMPROW>(image.row(y));
            jpeg_write_scanlines(&job.cinfo, &row, 1);
            continue;
        }
        const std::uint32_t count = std::min(kTurnedBandRows, job.cinfo.image_height - y);
        oriented_rows(image, job.orientation, y, count, job.band.data());
        for (std::uint32_t i = 0; i < count; ++i) job.rows[i] = job.band.data() + row_bytes * i;
        jpeg_write_scanlines(&job.cinfo, job.rows.data(), count);
    }
    jpeg_finish_compress(&job.cinfo);
    return true;
}

// The output of a band-fed encode, in malloc'd chunks (libjpeg's callbacks
// must not throw): no chunk is ever copied while the encoder runs, and the
// output may be refused once it outgrows the room its source gives.
struct ChunkDestination {
    jpeg_destination_mgr pub{};
    ErrorManager* err = nullptr;
    BandSource* source = nullptr;
    std::uint64_t room = 0;
    bool asked_room = false;
    bool too_large = false;
    std::vector<unsigned char*> chunks;  // reserved before the encoder starts
    std::size_t last_used = 0;

    ~ChunkDestination() {
        for (unsigned char* chunk : chunks) std::free(chunk);
    }
};

[[noreturn]] void fail_output(j_compress_ptr cinfo, const char* why) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", why);
    std::longjmp(err->jump, 1);
}

void add_chunk(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<ChunkDestination*>(cinfo->dest);
    const std::uint64_t held = std::uint64_t{dest->chunks.size() + 1} * kJpegOutputChunk;
    if (!dest->asked_room || held > dest->room) {
        dest->room = dest->source->output_room();
        dest->asked_room = true;
    }
    if (held > dest->room || dest->chunks.size() == dest->chunks.capacity()) {
        dest->too_large = true;
        fail_output(cinfo, "the output outgrows its room");
    }
    auto* chunk = static_cast<unsigned char*>(std::malloc(kJpegOutputChunk));
    if (chunk == nullptr) fail_output(cinfo, "not enough memory for the output");
    dest->chunks.push_back(chunk);  // within the reserved capacity: no allocation
    dest->pub.next_output_byte = chunk;
    dest->pub.free_in_buffer = kJpegOutputChunk;
}

void init_chunks(j_compress_ptr cinfo) { add_chunk(cinfo); }

boolean empty_chunk(j_compress_ptr cinfo) {
    add_chunk(cinfo);
    return TRUE;
}

void term_chunks(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<ChunkDestination*>(cinfo->dest);
    dest->last_used = kJpegOutputChunk - dest->pub.free_in_buffer;
}

// The most pointers to chunks an output may need: far more than any JPEG of
// the largest picture the decoders allow.
constexpr std::size_t kMaxOutputChunks = std::size_t{1} << 14;

// The rows handed to libjpeg in one call.
constexpr std::uint32_t kBandCallRows = 64;

struct BandEncodeJob {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int quality = 80;
    BandSource* source = nullptr;
    ErrorManager err{};
    jpeg_compress_struct cinfo{};
    bool created = false;
    bool source_failed = false;
    ChunkDestination dest;
    std::array<JSAMPROW, kBandCallRows> rows{};
};

// Builds no C++ objects of its own: libjpeg may jump out. The settings are
// run_encode's for an RGB picture, so the bytes are the same.
[[nodiscard]] bool run_band_encode(BandEncodeJob& job) {
    if (setjmp(job.err.jump)) return false;
    jpeg_create_compress(&job.cinfo);
    job.created = true;
    job.dest.pub.init_destination = init_chunks;
    job.dest.pub.empty_output_buffer = empty_chunk;
    job.dest.pub.term_destination = term_chunks;
    job.cinfo.dest = &job.dest.pub;
    job.cinfo.image_width = job.width;
    job.cinfo.image_height = job.height;
    job.cinfo.input_components = 3;
    job.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&job.cinfo);
    jpeg_set_quality(&job.cinfo, job.quality, TRUE);
    jpeg_start_compress(&job.cinfo, TRUE);
    const std::size_t row_bytes = std::size_t{job.width} * 3;
    while (job.cinfo.next_scanline < job.height) {
        const std::uint32_t y = job.cinfo.next_scanline;
        const BandSource::Band band = job.source->next(y);
        if (band.rows == nullptr || band.count == 0) {
            job.source_failed = true;
            return false;
        }
        const std::uint32_t count = std::min(band.count, job.height - y);
        for (std::uint32_t done = 0; done < count;) {
            const std::uint32_t part = std::min(kBandCallRows, count - done);
            for (std::uint32_t i = 0; i < part; ++i) {
                job.rows[i] = const_cast<JSAMPROW>(band.rows + row_bytes * (done + i));
            }
            done += static_cast<std::uint32_t>(jpeg_write_scanlines(&job.cinfo, job.rows.data(), part));
        }
    }
    jpeg_finish_compress(&job.cinfo);
    return true;
}

}  // namespace

Decoded decode_jpeg(Bytes bytes, const DecodeRequest& request) {
    DecodeJob job;
    job.bytes = bytes;
    job.request = request;
    install_error_manager(job.err);
    job.cinfo.err = &job.err.pub;
    bool ok = false;
    try {
        ok = run_decode(job);
    } catch (...) {  // the raster could not be set aside
        if (job.created) jpeg_destroy_decompress(&job.cinfo);
        throw;
    }
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    if (!ok) return std::unexpected(decode_error(job));
    return std::move(job.image);
}

struct JpegRows::Job {
    Bytes bytes;
    ErrorManager err{};
    jpeg_decompress_struct cinfo{};
    jpeg_progress_mgr progress{};
    bool created = false;
    bool over_budget = false;
    std::optional<MemoryRefusal> over_memory;
    bool failed = false;
    bool cmyk = false;
    bool inverted_cmyk = false;
    PixelLayout layout = PixelLayout::Rgb;
    Dimensions header;
    std::vector<std::uint8_t> scratch;  // one CMYK row

    ~Job() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

namespace {

// Builds no C++ objects of its own: libjpeg may jump out.
[[nodiscard]] bool start_rows(JpegRows::Job& job, std::uint32_t min_width, std::uint32_t min_height) {
    if (setjmp(job.err.jump)) return false;
    jpeg_create_decompress(&job.cinfo);
    job.created = true;
    job.progress.progress_monitor = on_progress;
    job.cinfo.progress = &job.progress;
    jpeg_mem_src(&job.cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
    jpeg_read_header(&job.cinfo, TRUE);
    job.header = {job.cinfo.image_width, job.cinfo.image_height};
    job.cinfo.mem->max_memory_to_use = static_cast<long>(decoder_memory_limit(job.cinfo));
    if (!jpeg_fits_budgets(job.header, job.bytes)) {
        job.over_budget = true;
        return false;
    }
    const J_COLOR_SPACE source = job.cinfo.jpeg_color_space;
    job.cmyk = source == JCS_CMYK || source == JCS_YCCK;
    const bool grey = source == JCS_GRAYSCALE;
    job.cinfo.out_color_space = job.cmyk ? JCS_CMYK : (grey ? JCS_GRAYSCALE : JCS_RGB);
    job.layout = grey ? PixelLayout::Gray : PixelLayout::Rgb;
    job.inverted_cmyk = job.cinfo.saw_Adobe_marker != 0;
    job.cinfo.scale_num = 8;
    job.cinfo.scale_denom = 8;
    for (unsigned num : {1u, 2u, 4u}) {
        job.cinfo.scale_num = num;
        jpeg_calc_output_dimensions(&job.cinfo);
        if (job.cinfo.output_width >= min_width && job.cinfo.output_height >= min_height) break;
        job.cinfo.scale_num = 8;
    }
    jpeg_calc_output_dimensions(&job.cinfo);
    const std::uint64_t needed = coefficient_bytes(&job.cinfo) + std::uint64_t{job.cinfo.output_width} * 4;
    job.over_memory = memory_refusal(needed, job.bytes, jpeg_image_data);
    if (job.over_memory) return false;
    jpeg_start_decompress(&job.cinfo);
    if (job.cmyk) job.scratch.resize(static_cast<std::size_t>(job.cinfo.output_width) * 4);
    return true;
}

[[nodiscard]] bool read_row(JpegRows::Job& job, std::uint8_t* out) {
    if (setjmp(job.err.jump)) return false;
    if (job.cinfo.output_scanline >= job.cinfo.output_height) {
        std::snprintf(job.err.message, sizeof job.err.message, "no more rows");
        return false;
    }
    JSAMPROW row = job.cmyk ? job.scratch.data() : out;
    if (jpeg_read_scanlines(&job.cinfo, &row, 1) != 1) return false;
    if (job.cmyk) cmyk_to_rgb(job.scratch.data(), out, job.cinfo.output_width, job.inverted_cmyk);
    return true;
}

CodecError rows_error(const JpegRows::Job& job) {
    if (job.over_budget) return jpeg_budget_error(job.header, job.bytes);
    if (job.over_memory) return memory_error(*job.over_memory);
    if (job.err.message[0] != '\0') return CodecError{fmt::format("JPEG: {}", job.err.message)};
    return CodecError{"JPEG: incomplete image data"};
}

}  // namespace

JpegRows::JpegRows(std::unique_ptr<Job> job) : job_(std::move(job)) {}
JpegRows::~JpegRows() = default;

std::expected<std::unique_ptr<JpegRows>, CodecError> JpegRows::open(Bytes bytes, std::uint32_t min_width,
                                                                   std::uint32_t min_height) {
    auto job = std::make_unique<Job>();
    job->bytes = bytes;
    install_error_manager(job->err);
    job->cinfo.err = &job->err.pub;
    if (!start_rows(*job, min_width, min_height)) return std::unexpected(rows_error(*job));
    return std::unique_ptr<JpegRows>(new JpegRows(std::move(job)));
}

std::uint32_t JpegRows::width() const { return job_->cinfo.output_width; }
std::uint32_t JpegRows::height() const { return job_->cinfo.output_height; }
PixelLayout JpegRows::layout() const { return job_->layout; }

std::optional<CodecError> JpegRows::read(std::uint8_t* row) {
    if (job_->failed) return rows_error(*job_);
    if (read_row(*job_, row)) return std::nullopt;
    job_->failed = true;
    return rows_error(*job_);
}

std::uint32_t jpeg_max_side() { return JPEG_MAX_DIMENSION; }

std::uint64_t jpeg_encoder_bytes(std::uint32_t width) {
    // Colour conversion and downsampling keep a few rows of 16 for each of
    // the three components, and the coefficient buffer one row of blocks:
    // well under 128 bytes a column, plus the tables.
    return std::uint64_t{width} * 128 + (std::uint64_t{1} << 20);
}

std::expected<std::vector<std::uint8_t>, BandEncodeFailure> encode_jpeg_bands(std::uint32_t width,
                                                                            std::uint32_t height, int quality,
                                                                            BandSource& source) {
    if (width == 0 || height == 0) return std::unexpected(BandEncodeFailure{false, false, {"JPEG: empty image"}});
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        return std::unexpected(BandEncodeFailure{
            false, false,
            {fmt::format("JPEG: {}x{} exceeds the format's limit of {} pixels", width, height, JPEG_MAX_DIMENSION)}});
    }
    BandEncodeJob job;
    job.width = width;
    job.height = height;
    job.quality = quality;
    job.source = &source;
    job.dest.err = &job.err;
    job.dest.source = &source;
    job.dest.chunks.reserve(kMaxOutputChunks);
    install_error_manager(job.err);
    job.cinfo.err = &job.err.pub;
    bool ok = false;
    try {
        ok = run_band_encode(job);
    } catch (...) {  // the source could not set its rows aside
        if (job.created) jpeg_destroy_compress(&job.cinfo);
        throw;
    }
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    if (!ok) {
        return std::unexpected(
            BandEncodeFailure{job.source_failed, job.dest.too_large, {fmt::format("JPEG: {}", job.err.message)}});
    }
    auto& chunks = job.dest.chunks;
    std::vector<std::uint8_t> out((chunks.size() - 1) * kJpegOutputChunk + job.dest.last_used);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t size = i + 1 < chunks.size() ? kJpegOutputChunk : job.dest.last_used;
        std::memcpy(out.data() + i * kJpegOutputChunk, chunks[i], size);
        std::free(chunks[i]);
        chunks[i] = nullptr;
    }
    return out;
}

[[nodiscard]] std::optional<Dimensions> jpeg_dimensions(Bytes bytes) {
    DecodeJob job;
    job.bytes = bytes;
    job.header_only = true;
    install_error_manager(job.err);
    job.cinfo.err = &job.err.pub;
    const bool ok = run_decode(job);
    if (job.created) jpeg_destroy_decompress(&job.cinfo);
    if (!ok || job.header.width == 0 || job.header.height == 0) return std::nullopt;
    return job.header;
}

}  // namespace vantro_core::image_utils::decoders

namespace vantro_core::image_utils {

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg(const Image& image, int quality) {
    return encode_jpeg_oriented(image, 1, quality);
}

[[nodiscard]] std::expected<std::vector<std::uint8_t>, CodecError> encode_jpeg_oriented(const Image& image,
                                                                                      std::uint32_t orientation,
                                                                                      int quality) {
    if (image.width == 0 || image.height == 0) return std::unexpected(CodecError{"JPEG: empty image"});
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
        return std::unexpected(CodecError{fmt::format("JPEG: {}x{} exceeds the format's limit of {} pixels",
                                                      image.width, image.height, JPEG_MAX_DIMENSION)});
    }
    Image converted;
    const Image* source = &image;
    if (image.depth != SampleDepth::Eight || has_alpha(image.layout)) {
        converted = to_opaque_eight_bit(image);
        source = &converted;
    }
    decoders::EncodeJob job;
    job.image = source;
    job.quality = quality;
    if (orientation >= 2 && orientation <= 8) {
        job.orientation = orientation;
        const std::size_t turned_width = orientation >= 5 ? source->height : source->width;
        job.band.resize(turned_width * source->bytes_per_pixel() * decoders::kTurnedBandRows);
        job.rows.resize(decoders::kTurnedBandRows);
    }
    decoders::install_error_manager(job.err);
    job.cinfo.err = &job.err.pub;
    const bool ok = decoders::run_encode(job);
    if (job.created) jpeg_destroy_compress(&job.cinfo);
    std::vector<std::uint8_t> out;
    if (ok) out.assign(job.out, job.out + job.out_size);
    std::free(job.out);
    if (!ok) return std::unexpected(CodecError{fmt::format("JPEG: {}", job.err.message)});
    return out;
}

}  // namespace vantro_core::image_utils
