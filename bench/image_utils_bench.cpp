// Derived copies of a 12-megapixel JPEG (decode, orient, resize, encode)
// beside a plain libjpeg-turbo decode of the same file, full size and at 1/8
// scale (the entropy-decoding floor of any thumbnail), and the thumbnail and
// screen copy together beside their floor made with plain libjpeg-turbo
// (bench/support/derivation_floor.hpp), for the 12-megapixel photo and a
// 2-megapixel one, and the full copy beside its floor (the plain decode and
// the part of the encoder no full copy with the same bytes can skip); prints
// the ratios at the end. The argument of each benchmark is the grain of the photo: 6 for a
// typical photo, 16 for a noisy one (more entropy-coded data). BM_LargePhoto
// runs every path that holds a large photo (60 to 200 MP) in full.
// Run by hand: build/bench/image_utils_bench
#include "core/image_utils/image_utils.hpp"

#include "bench/support/derivation_floor.hpp"
#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/image_utils/resample.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/large_photos.hpp"

#include <benchmark/benchmark.h>

#include <jpeglib.h>
#include <turbojpeg.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace iu = vantro_core::image_utils;

// A 4000 x 3000 photo-like JPEG at quality 95 that a phone held upright
// would write (EXIF orientation 6).
const vantro_test::Bytes& twelve_megapixel_jpeg(int grain) {
    static std::map<int, vantro_test::Bytes> files;
    auto [it, added] = files.try_emplace(grain);
    if (added) {
        vantro_test::ExifFields fields;
        fields.ifd0 = {vantro_test::exif_short(0x0112, 6)};
        it->second = vantro_test::jpeg_file(vantro_test::photo_like_image(4000, 3000, grain),
                                            vantro_test::build_exif(fields), 95);
        std::printf("grain %d: JPEG of %zu bytes\n", grain, it->second.size());
    }
    return it->second;
}

// A plain TurboJPEG decoder of the 12-megapixel photo into RGB, at
// 1 / scale_denominator of its size: the yardstick of this bench.
class PlainDecoder {
public:
    explicit PlainDecoder(int scale_denominator)
        : width_(4000 / scale_denominator),
          height_(3000 / scale_denominator),
          pixels_(static_cast<std::size_t>(width_) * height_ * 3) {}
    ~PlainDecoder() { tjDestroy(handle_); }
    PlainDecoder(const PlainDecoder&) = delete;
    PlainDecoder& operator=(const PlainDecoder&) = delete;

    void decode(benchmark::State& state, const vantro_test::Bytes& file) {
        if (tjDecompress2(handle_, file.data(), file.size(), pixels_.data(), width_, 0, height_, TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle_));
        }
        benchmark::DoNotOptimize(pixels_.data());
    }

private:
    tjhandle handle_ = tjInitDecompress();
    int width_;
    int height_;
    std::vector<unsigned char> pixels_;
};

void plain_decode(benchmark::State& state, int scale_denominator) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    PlainDecoder decoder(scale_denominator);
    for (auto _ : state) decoder.decode(state, file);
}
void BM_PlainTurboJpegFullDecode(benchmark::State& state) { plain_decode(state, 1); }
void BM_PlainTurboJpegEighthDecode(benchmark::State& state) { plain_decode(state, 8); }
BENCHMARK(BM_PlainTurboJpegFullDecode)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTurboJpegEighthDecode)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

void derive(benchmark::State& state, vantro_core::Resolution resolution) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto jpeg = iu::resize_for_resolution(file, resolution);
        if (!jpeg) state.SkipWithError(jpeg.error().c_str());
        benchmark::DoNotOptimize(jpeg);
    }
}
void BM_Thumbnail(benchmark::State& state) { derive(state, vantro_core::Resolution::Thumbnail); }
void BM_Screen(benchmark::State& state) { derive(state, vantro_core::Resolution::Screen); }
void BM_Full(benchmark::State& state) { derive(state, vantro_core::Resolution::Full); }
BENCHMARK(BM_Thumbnail)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screen)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Full)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

// A 1600 x 1200 photo-like JPEG at quality 92, as the import benchmark adds.
const vantro_test::Bytes& two_megapixel_jpeg() {
    static const vantro_test::Bytes file = vantro_test::jpeg_file(vantro_test::photo_like_image(1600, 1200), {}, 92);
    return file;
}

// The photo of a derivation benchmark: Arg 6 and 16 the 12-megapixel photo
// of that grain (turned by its EXIF), 2 the 2-megapixel one (not turned).
const vantro_test::Bytes& derivation_photo(std::int64_t arg) {
    return arg == 2 ? two_megapixel_jpeg() : twelve_megapixel_jpeg(static_cast<int>(arg));
}

// The thumbnail and the screen copy of one photo, as the program makes them
// for a photo that is added.
void BM_ThumbnailAndScreen(benchmark::State& state) {
    const auto& file = derivation_photo(state.range(0));
    const std::array targets{vantro_core::Resolution::Thumbnail, vantro_core::Resolution::Screen};
    for (auto _ : state) {
        auto copies = iu::derive_copies(file, targets);
        if (!copies) state.SkipWithError(copies.error().c_str());
        benchmark::DoNotOptimize(copies);
    }
}
BENCHMARK(BM_ThumbnailAndScreen)->Arg(6)->Arg(16)->Arg(2)->Unit(benchmark::kMillisecond);

// Their floor: the same two sizes from one plain libjpeg-turbo decode.
void BM_DerivationFloor(benchmark::State& state) {
    const auto& file = derivation_photo(state.range(0));
    const bool turned = state.range(0) != 2;
    const auto sizes = turned ? vantro_bench::thumbnail_and_screen(4000, 3000)
                              : vantro_bench::thumbnail_and_screen(1600, 1200);
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vantro_bench::derivation_floor(decoder, encoder, file, sizes, turned));
    }
    tjDestroy(encoder);
    tjDestroy(decoder);
}
BENCHMARK(BM_DerivationFloor)->Arg(6)->Arg(16)->Arg(2)->Unit(benchmark::kMillisecond);

// Lanczos resampling alone, on the raster a 1600 x 1200 photo's screen copy
// (decoded at 6/8) and thumbnail (at 2/8) are made from.
void BM_LanczosAlone(benchmark::State& state) {
    const auto in_w = static_cast<std::uint32_t>(state.range(0));
    const auto in_h = in_w * 3 / 4;
    const auto box = static_cast<std::uint32_t>(state.range(1));
    const iu::Image source = vantro_test::photo_like_image(in_w, in_h);
    const iu::Dimensions size = iu::fit_within(in_w, in_h, box);
    for (auto _ : state) {
        auto image = iu::resize_lanczos3(source, size.width, size.height);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_LanczosAlone)->Args({1200, 1024})->Args({400, 256})->Unit(benchmark::kMillisecond);

// The band-by-band turn the full copy's encoder reads (a quarter turn,
// EXIF orientation 6, in the encoder's bands of 64 rows) of a decoded
// 12-megapixel raster, alone.
void BM_TurnBandsAlone(benchmark::State& state) {
    const iu::Image source = vantro_test::photo_like_image(4000, 3000);
    constexpr std::uint32_t band = 64;
    std::vector<std::uint8_t> rows(std::size_t{3000} * 3 * band);
    for (auto _ : state) {
        for (std::uint32_t y = 0; y < 4000; y += band) {
            iu::oriented_rows(source, 6, y, std::min(band, 4000 - y), rows.data());
        }
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_TurnBandsAlone)->Unit(benchmark::kMillisecond);

// The full copy's encode alone: the decoded photo of each grain turned and
// encoded as the full copy is. The full copy costs this plus a decode, so
// its ratio is the least the full copy's can be above 1 with these codecs.
void BM_EncodeTurnedAlone(benchmark::State& state) {
    const auto decoded = iu::decode_image(twelve_megapixel_jpeg(static_cast<int>(state.range(0))));
    if (!decoded) {
        state.SkipWithError(decoded.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto jpeg = iu::encode_jpeg_oriented(decoded->image, 6, iu::kDerivedJpegQuality);
        if (!jpeg) state.SkipWithError(jpeg.error().message.c_str());
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_EncodeTurnedAlone)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

// The 4:2:0 planes the full copy's encoder makes of the turned photo: Y at
// full size, Cb and Cr halved each way, every row padded to whole 16 x 16
// blocks as the encoder pads them (the last column and row repeated before
// subsampling). TurboJPEG makes them with the encoder's own colour
// conversion and subsampling.
struct EncoderPlanes {
    int width = 0;
    int height = 0;
    int padded_width = 0;
    std::array<std::vector<unsigned char>, 3> planes;
    std::array<int, 3> strides{};
};

EncoderPlanes encoder_planes(const iu::Image& turned) {
    EncoderPlanes out;
    out.width = static_cast<int>(turned.width);
    out.height = static_cast<int>(turned.height);
    out.padded_width = (out.width + 15) / 16 * 16;
    const int padded_height = (out.height + 15) / 16 * 16;
    std::vector<unsigned char> padded(static_cast<std::size_t>(out.padded_width) * padded_height * 3);
    for (int y = 0; y < padded_height; ++y) {
        const std::uint8_t* row = turned.row(static_cast<std::uint32_t>(std::min(y, out.height - 1)));
        unsigned char* to = padded.data() + static_cast<std::size_t>(y) * out.padded_width * 3;
        std::copy(row, row + turned.row_bytes(), to);
        for (int x = out.width; x < out.padded_width; ++x) std::copy(row + (out.width - 1) * 3, row + out.width * 3, to + x * 3);
    }
    std::array<unsigned char*, 3> planes{};
    for (int c = 0; c < 3; ++c) {
        out.strides[c] = tjPlaneWidth(c, out.padded_width, TJSAMP_420);
        out.planes[c].resize(tjPlaneSizeYUV(c, out.padded_width, out.strides[c], padded_height, TJSAMP_420));
        planes[c] = out.planes[c].data();
    }
    tjhandle handle = tjInitCompress();
    tjEncodeYUVPlanes(handle, padded.data(), out.padded_width, 0, padded_height, TJPF_RGB, planes.data(),
                      out.strides.data(), TJSAMP_420, 0);
    tjDestroy(handle);
    return out;
}

// The encoder's work that no full copy with these bytes can skip: the
// forward DCT, quantisation and Huffman coding of planes already converted,
// subsampled and turned (libjpeg's raw-data input, quality 80).
std::vector<unsigned char> encode_planes(const EncoderPlanes& planes) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // exits on error: the planes are always valid here
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(planes.width);
    cinfo.image_height = static_cast<JDIMENSION>(planes.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, iu::kDerivedJpegQuality, TRUE);
    cinfo.raw_data_in = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    std::array<std::array<JSAMPROW, 16>, 3> rows{};
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION y = cinfo.next_scanline;
        for (int c = 0; c < 3; ++c) {
            const int count = c == 0 ? 16 : 8;
            const JDIMENSION first = c == 0 ? y : y / 2;
            for (int i = 0; i < count; ++i) {
                rows[c][i] = const_cast<JSAMPROW>(planes.planes[c].data()) +
                             static_cast<std::size_t>(first + i) * planes.strides[c];
            }
        }
        std::array<JSAMPARRAY, 3> data{rows[0].data(), rows[1].data(), rows[2].data()};
        jpeg_write_raw_data(&cinfo, data.data(), 16);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<unsigned char> jpeg(out, out + size);
    std::free(out);
    return jpeg;
}

// The full copy's floor with these codecs and its bytes kept: the plain
// decode, then encode_planes. The encoder's colour conversion and
// subsampling and the turn come on top of it in any full copy. The planes
// are made outside the timing; their JPEG must be the full copy's bytes.
void BM_FullCopyFloor(benchmark::State& state) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    const auto turned = iu::decode_oriented(file);
    const auto full = iu::resize_for_resolution(file, vantro_core::Resolution::Full);
    if (!turned || !full) {
        state.SkipWithError("the photo does not decode");
        return;
    }
    const EncoderPlanes planes = encoder_planes(*turned);
    if (encode_planes(planes) != *full) {
        state.SkipWithError("the planes do not encode to the full copy's bytes");
        return;
    }
    PlainDecoder decoder(1);
    for (auto _ : state) {
        decoder.decode(state, file);
        auto jpeg = encode_planes(planes);
        benchmark::DoNotOptimize(jpeg);
    }
}
BENCHMARK(BM_FullCopyFloor)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

// The rows a band of the encoder takes at a time, turned on the way in.
constexpr int kPlainBandRows = 64;

// Rows first_row .. first_row + count - 1 of the photo turned a quarter
// clockwise (EXIF orientation 6): row y of the turned photo is column y of
// the decoded one, read from the bottom up. Each source row gives a short
// run of `count` pixels, so the band is made in one pass over the source
// that stays in the cache's reach.
void turned_band(const unsigned char* from, int width, int height, int first_row, int count, unsigned char* band) {
    const std::size_t band_row = static_cast<std::size_t>(height) * 3;
    for (int y = 0; y < height; ++y) {
        const unsigned char* run = from + (static_cast<std::size_t>(y) * width + first_row) * 3;
        unsigned char* column = band + static_cast<std::size_t>(height - 1 - y) * 3;
        for (int i = 0; i < count; ++i) std::copy(run + i * 3, run + i * 3 + 3, column + band_row * i);
    }
}

// The full copy's job as a libjpeg-turbo user writes it: TurboJPEG decodes
// the photo, and libjpeg's scanline encoder takes it turned as its EXIF asks,
// 64 rows at a time made on the way in (no turned raster), at the full copy's
// quality with the same 4:2:0 sampling and DCT; the raster, the band and the
// output buffer kept from one photo to the next.
void BM_FullCopyPlainPipeline(benchmark::State& state) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    constexpr int width = 4000;
    constexpr int height = 3000;
    std::vector<unsigned char> decoded(std::size_t{width} * height * 3);
    std::vector<unsigned char> band(std::size_t{height} * 3 * kPlainBandRows);
    std::array<JSAMPROW, kPlainBandRows> rows{};
    for (int i = 0; i < kPlainBandRows; ++i) rows[i] = band.data() + std::size_t{height} * 3 * i;
    const unsigned long capacity = tjBufSize(height, width, TJSAMP_420);
    auto* buffer = static_cast<unsigned char*>(std::malloc(capacity));
    tjhandle decoder = tjInitDecompress();
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);  // exits on error: the raster is always valid here
    jpeg_create_compress(&cinfo);
    unsigned long size = 0;
    for (auto _ : state) {
        if (tjDecompress2(decoder, file.data(), file.size(), decoded.data(), width, 0, height, TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(decoder));
            break;
        }
        size = capacity;  // tjBufSize's bound: libjpeg never grows it
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = height;
        cinfo.image_height = width;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, iu::kDerivedJpegQuality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            const int y = static_cast<int>(cinfo.next_scanline);
            const int count = std::min(kPlainBandRows, width - y);
            turned_band(decoded.data(), width, height, y, count, band.data());
            jpeg_write_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(count));
        }
        jpeg_finish_compress(&cinfo);
        benchmark::DoNotOptimize(buffer);
    }
    jpeg_destroy_compress(&cinfo);
    const std::vector<unsigned char> out(buffer, buffer + size);
    std::free(buffer);
    // The same job only when it makes an image of the full copy's size that
    // is as faithful to the turned photo as the full copy is (two encoders
    // of one raster need not agree to the byte): the mean step of each from
    // the turned photo, in 255ths, within a tenth of the other.
    const auto full = iu::resize_for_resolution(file, vantro_core::Resolution::Full);
    const auto source = iu::decode_oriented(file);
    const auto ours = full ? iu::decode_image(*full) : std::unexpected(iu::CodecError{"no full copy"});
    const auto plain = iu::decode_image(std::span<const std::uint8_t>(out.data(), size));
    const auto mean_step = [&](const iu::Image& image) {
        std::uint64_t steps = 0;
        for (std::size_t i = 0; i < image.samples.size(); ++i) {
            steps += static_cast<std::uint64_t>(std::abs(int{image.samples[i]} - int{source->samples[i]}));
        }
        return static_cast<double>(steps) / static_cast<double>(image.samples.size());
    };
    if (!source || !ours || !plain || ours->image.samples.size() != source->samples.size() ||
        plain->image.width != ours->image.width || plain->image.height != ours->image.height ||
        plain->image.samples.size() != source->samples.size()) {
        state.SkipWithError("the plain pipeline does not make the full copy's image");
    } else {
        const double ours_step = mean_step(ours->image);
        const double plain_step = mean_step(plain->image);
        if (std::abs(plain_step - ours_step) > 0.1 * ours_step) {
            state.SkipWithError("the plain pipeline is not as faithful as the full copy");
        }
        state.counters["ours_step"] = ours_step;
        state.counters["plain_step"] = plain_step;
    }
    tjDestroy(decoder);
}
BENCHMARK(BM_FullCopyPlainPipeline)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_DecodeOriented(benchmark::State& state) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto image = iu::decode_oriented(file);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DecodeOriented)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_Clipboard(benchmark::State& state) {
    const auto& file = twelve_megapixel_jpeg(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto image = iu::load_for_clipboard(file);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_Clipboard)->Arg(6)->Arg(16)->Unit(benchmark::kMillisecond);

// --- large legitimate photos -------------------------------------------------

// Each path that holds a large photo, on the photos of large_photos(): the
// join of its q80 tiles on a peer, and the decode and derived copies (full,
// screen, thumbnail) of the whole photo as a baseline and a progressive JPEG
// at quality 80, a PNG and a lossless WebP (those two for the 60 MP photo
// only: their encoders take minutes on the larger ones). A path that refuses
// the photo ends its benchmark with the refusal as its error. Counters: the
// raster's bytes over the image data's, and the memory the path may set
// aside by the budget (decode_memory_budget of that image data).
enum LargePath : int {
    kJoin,
    kDecodeBaseline,
    kDeriveBaseline,
    kDecodeProgressive,
    kDeriveProgressive,
    kDecodePng,
    kDerivePng,
    kDecodeWebp,
    kDeriveWebp,
};

const std::vector<iu::GridTile>& large_tiles(std::size_t photo) {
    static std::map<std::size_t, std::vector<iu::GridTile>> made;
    auto [it, added] = made.try_emplace(photo);
    if (added) it->second = vantro_test::tiles_of(vantro_test::large_photos()[photo], true);
    return it->second;
}

const vantro_test::Bytes& large_file(std::size_t photo, int path) {
    static std::map<std::pair<std::size_t, int>, vantro_test::Bytes> made;
    const int kind = path == kJoin ? kJoin : (path - 1) / 2;  // 0 baseline, 1 progressive, 2 PNG, 3 WebP
    auto [it, added] = made.try_emplace(std::pair{photo, kind});
    if (added) {
        const auto& p = vantro_test::large_photos()[photo];
        const iu::Image image = vantro_test::sky(p, 0, 0, p.width, p.height);
        switch (kind) {
            case 0: it->second = vantro_test::libjpeg_file(image, {.quality = 80}); break;
            case 1: it->second = vantro_test::libjpeg_file(image, {.quality = 80, .progressive = true}); break;
            case 2: it->second = vantro_test::png_file(image); break;
            default: it->second = vantro_test::webp_file(image); break;
        }
    }
    return it->second;
}

void BM_LargePhoto(benchmark::State& state) {
    const auto photo = static_cast<std::size_t>(state.range(0));
    const int path = static_cast<int>(state.range(1));
    const auto& p = vantro_test::large_photos()[photo];
    state.SetLabel(p.name);
    std::uint64_t image_data = 0;
    std::string refusal;
    const std::array targets{vantro_core::Resolution::Full, vantro_core::Resolution::Screen,
                             vantro_core::Resolution::Thumbnail};
    if (path == kJoin) {
        const auto& tiles = large_tiles(photo);
        for (const auto& tile : tiles) image_data += iu::image_data_bytes(tile.image);
        for (auto _ : state) {
            auto joined = iu::assemble_tile_grid(tiles);
            if (!joined) refusal = joined.error();
            benchmark::DoNotOptimize(joined);
        }
    } else {
        const auto& file = large_file(photo, path);
        image_data = iu::image_data_bytes(file);
        const bool derive = path % 2 == 0;
        for (auto _ : state) {
            if (derive) {
                auto copies = iu::derive_copies(file, targets);
                if (!copies) refusal = copies.error();
                benchmark::DoNotOptimize(copies);
            } else {
                auto decoded = iu::decode_image(file);
                if (!decoded) refusal = decoded.error().message;
                benchmark::DoNotOptimize(decoded);
            }
        }
    }
    const double raster = 3.0 * p.width * p.height;
    state.counters["ratio"] = image_data == 0 ? 0 : raster / static_cast<double>(image_data);
    state.counters["budget_MiB"] = static_cast<double>(iu::decode_memory_budget(image_data) >> 20);
    if (!refusal.empty()) state.SkipWithError(refusal.c_str());
}
BENCHMARK(BM_LargePhoto)
    ->ArgsProduct({{0, 1, 2}, {kJoin, kDecodeBaseline, kDeriveBaseline, kDecodeProgressive, kDeriveProgressive}})
    ->ArgsProduct({{0}, {kDecodePng, kDerivePng, kDecodeWebp, kDeriveWebp}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Prints each benchmark of one grain as a ratio to the plain full-size decode
// of the same file.
void print_ratios(const vantro_bench::TimingReporter& reporter) {
    for (const std::string grain : {"6", "16"}) {
        const auto base = reporter.time("BM_PlainTurboJpegFullDecode/" + grain);
        if (!base) continue;
        std::printf("\nGrain %s, ratio to a plain full-size libjpeg-turbo decode of the same file:\n", grain.c_str());
        for (const auto& [name, time] : reporter.times()) {
            if (name.ends_with("/" + grain)) std::printf("  %-36s %.2fx\n", name.c_str(), time / *base);
        }
    }
    std::printf("\nThumbnail and screen copy / their plain libjpeg-turbo floor (goal: 1.3x or less):\n");
    for (const auto& [arg, photo] : {std::pair{"6", "12 MP, grain 6"}, {"16", "12 MP, grain 16"}, {"2", "2 MP"}}) {
        const auto ours = reporter.time(std::string("BM_ThumbnailAndScreen/") + arg);
        const auto floor = reporter.time(std::string("BM_DerivationFloor/") + arg);
        if (ours && floor) std::printf("  %-36s %.2fx\n", photo, *ours / *floor);
    }
    for (const std::string grain : {"6", "16"}) {
        const auto full = reporter.time("BM_Full/" + grain);
        const auto decode = reporter.time("BM_PlainTurboJpegFullDecode/" + grain);
        if (full && decode) {
            std::printf("Full copy / plain full decode, grain %s: %.2fx (goal: 1.5x or less)\n", grain.c_str(),
                        *full / *decode);
        }
        const auto plain = reporter.time("BM_FullCopyPlainPipeline/" + grain);
        if (full && plain) {
            std::printf("Full copy / plain TurboJPEG decode, turn and encode at quality %d, grain %s: %.2fx "
                        "(goal: 1.1x or less)\n",
                        iu::kDerivedJpegQuality, grain.c_str(), *full / *plain);
        }
        const auto floor = reporter.time("BM_FullCopyFloor/" + grain);
        if (floor && decode) {
            std::printf("  its floor (plain decode + DCT and Huffman coding of ready planes): %.2fx\n",
                        *floor / *decode);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratios(reporter);
    benchmark::Shutdown();
}
