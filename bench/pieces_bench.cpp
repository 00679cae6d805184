// Cutting a 12-megapixel photo into its pieces. Run by hand:
// build/bench/pieces_bench
#include "core/pieces/pieces.hpp"
#include "tests/support/image_fixtures.hpp"

#include <benchmark/benchmark.h>

namespace {

namespace pieces = vantro_core::pieces;
using vantro_core::Resolution;

const vantro_test::Bytes& full_copy() {
    static const vantro_test::Bytes file =
        vantro_test::jpeg_file(vantro_test::photo_like_image(4000, 3000), {}, 80);
    return file;
}

// All 12 tiles, each piece on its own as the uploader asks for them (every
// piece decodes the copy again).
void BM_AllFullTiles(benchmark::State& state) {
    const auto& copy = full_copy();
    const auto count = pieces::expected_piece_count(Resolution::Full, copy.size(), 4000, 3000);
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (pieces::PieceIndex i = 0; i < count; ++i) bytes += pieces::piece_from_copy(copy, Resolution::Full, i).size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["tiles"] = count;
}
BENCHMARK(BM_AllFullTiles)->Unit(benchmark::kMillisecond);

void BM_OneFullTile(benchmark::State& state) {
    const auto& copy = full_copy();
    for (auto _ : state) {
        auto tile = pieces::piece_from_copy(copy, Resolution::Full, 5);
        benchmark::DoNotOptimize(tile);
    }
}
BENCHMARK(BM_OneFullTile)->Unit(benchmark::kMillisecond);

void BM_OriginalPiece(benchmark::State& state) {
    const vantro_test::Bytes original(3 * pieces::kOriginalPieceBytes, 0x5A);
    for (auto _ : state) {
        auto piece = pieces::piece_from_copy(original, Resolution::Original, 1);
        benchmark::DoNotOptimize(piece);
    }
}
BENCHMARK(BM_OriginalPiece)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
