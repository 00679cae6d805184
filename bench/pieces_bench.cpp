// Cutting a 12-megapixel photo into its pieces. Run by hand:
// build/bench/pieces_bench
//
// The full copy's 12 tiles are cut two ways: every tile decoding the copy
// again (piece_from_copy per tile, as pieces were cut before), and all tiles
// from one decode (full_tiles_from_copy). The yardstick, measured in the same
// run, is the work that cannot be avoided: one whole decode of the copy plus
// the JPEG encodes of its 12 tiles. Printed at the end: the one-decode cut
// against the yardstick (goal <= 1.5x) and the per-tile cut against both.
#include "core/pieces/pieces.hpp"

#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

namespace pieces = vantro_core::pieces;
namespace iu = vantro_core::image_utils;
using vantro_core::Resolution;

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;

const vantro_test::Bytes& full_copy() {
    static const vantro_test::Bytes file = vantro_test::jpeg_file(vantro_test::photo_like_image(kWidth, kHeight), {}, 80);
    return file;
}

std::uint32_t tile_count() { return pieces::expected_piece_count(Resolution::Full, 0, kWidth, kHeight); }

// All tiles, each piece on its own (every piece decodes the copy again).
void BM_AllFullTilesPerTile(benchmark::State& state) {
    const auto& copy = full_copy();
    const auto count = tile_count();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (pieces::PieceIndex i = 0; i < count; ++i) bytes += pieces::piece_from_copy(copy, Resolution::Full, i).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["tiles"] = count;
}

// All tiles from one decode.
void BM_AllFullTilesOneDecode(benchmark::State& state) {
    const auto& copy = full_copy();
    for (auto _ : state) {
        auto tiles = pieces::full_tiles_from_copy(copy);
        benchmark::DoNotOptimize(tiles);
    }
    state.counters["tiles"] = tile_count();
}

// Yardstick, first term: one whole decode in display orientation.
void BM_WholeDecode(benchmark::State& state) {
    const auto& copy = full_copy();
    for (auto _ : state) {
        auto image = iu::decode_oriented(copy);
        benchmark::DoNotOptimize(image);
    }
}

// Yardstick, second term: the JPEG encodes of the tiles, cut beforehand.
void BM_TileEncodes(benchmark::State& state) {
    const auto image = iu::decode_oriented(full_copy()).value();
    std::vector<iu::Image> tiles;
    for (std::uint32_t i = 0; i < tile_count(); ++i) {
        const auto region = pieces::tile_region(image.width, image.height, i).value();
        tiles.push_back(iu::crop(image, region.x, region.y, region.width, region.height));
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const auto& tile : tiles) bytes += iu::encode_jpeg(tile, iu::kDerivedJpegQuality)->size();
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_OneFullTile(benchmark::State& state) {
    const auto& copy = full_copy();
    for (auto _ : state) {
        auto tile = pieces::piece_from_copy(copy, Resolution::Full, 5);
        benchmark::DoNotOptimize(tile);
    }
}

void BM_OriginalPiece(benchmark::State& state) {
    const vantro_test::Bytes original(3 * pieces::kOriginalPieceBytes, 0x5A);
    for (auto _ : state) {
        auto piece = pieces::piece_from_copy(original, Resolution::Original, 1);
        benchmark::DoNotOptimize(piece);
    }
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    for (const auto& [name, bench] : {std::pair{"BM_AllFullTilesPerTile", &BM_AllFullTilesPerTile},
                                      {"BM_AllFullTilesOneDecode", &BM_AllFullTilesOneDecode},
                                      {"BM_WholeDecode", &BM_WholeDecode},
                                      {"BM_TileEncodes", &BM_TileEncodes},
                                      {"BM_OneFullTile", &BM_OneFullTile},
                                      {"BM_OriginalPiece", &BM_OriginalPiece}}) {
        benchmark::RegisterBenchmark(name, bench)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
    }
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The cuts are single-threaded: their thread's CPU time is the steadier
    // figure on a shared machine; wall-clock medians are printed beside it.
    const char* names[] = {"BM_AllFullTilesPerTile", "BM_AllFullTilesOneDecode", "BM_WholeDecode", "BM_TileEncodes"};
    for (const bool cpu : {true, false}) {
        double t[4];
        for (int i = 0; i < 4; ++i) {
            const auto found = cpu ? reporter.cpu_time(names[i]) : reporter.time(names[i]);
            if (!found) return 0;
            t[i] = *found;
        }
        const double yardstick = t[2] + t[3];
        std::printf("\nthe %u tiles of a %ux%u full copy (%s time, medians, ms)\n", tile_count(), kWidth, kHeight,
                    cpu ? "CPU" : "wall-clock");
        std::printf("yardstick: one whole decode %.1f + tile encodes %.1f = %.1f\n", t[2], t[3], yardstick);
        std::printf("one decode for all tiles   %.1f  %.2fx the yardstick (goal <= 1.5x)\n", t[1], t[1] / yardstick);
        std::printf("one decode per tile        %.1f  %.2fx the yardstick, %.2fx the one-decode cut\n", t[0],
                    t[0] / yardstick, t[0] / t[1]);
    }
    return 0;
}
