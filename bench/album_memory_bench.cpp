// Bounded memory: an album of photos moved from A to B, each client a sync
// driver process (tests/sync_driver) and the fake service in this process.
// Each client's peak resident memory (VmHWM) for 100 photos beside the same
// for 10: the engine streams one photo at a time, so the album's size must
// not show (goal: at most 1.2x).
#include "bench/support/sodium_ready.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/driver_album.hpp"
#include "tests/support/driver_process.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Longest wait for one run, counted from the moment both drivers have been started; making the
// photos doesn't use any of it.
constexpr auto album_limit = 20min;

// Peak resident memory of the two driver processes of one run, in KiB; a field is 0 where no
// reading could be had.
struct Peaks {
    std::int64_t a_kib = 0;
    std::int64_t b_kib = 0;
};
// Keyed by the number of photos. A run writes its entry only after B holds the whole album, so a
// skipped run leaves none and main then prints no comparison.
std::map<std::int64_t, Peaks> peaks_by_album_size;

// A distinct 6 MP photo per index (its width differs), about as large as a
// phone's JPEG.
vantro_test::Bytes photo(int index) {
    // Indexes 0 to 99 give widths 3000 to 3099, so no two photos of a run have the same
    // dimensions.
    const auto width = 3000 + static_cast<std::uint32_t>(index);
    return vantro_test::jpeg_file(vantro_test::photo_like_image(width, 2000), {}, 90);
}

// Queues the photos in A's database untimed, then times both drivers from their start until B's
// database shows every original as healthy. The transfer happens in the child processes; this
// thread only polls.
void BM_AlbumMovedBetweenDriverProcesses(benchmark::State& state) {
    const int photos = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Each iteration gets its own folder and service, so nothing from an earlier album is
        // already there. Encoding the JPEGs stays out of the timing too.
        state.PauseTiming();
        vantro_test::TempDir dir;
        vantro_test::FakeService fake;
        const auto set_up = vantro_test::set_up_driver_album(fake, dir.path(), VANTRO_SYNC_DRIVER_PATH, 60s);
        if (!set_up) {
            state.SkipWithError("set-up failed");
            return;
        }
        {
            // The enclosing block ends this Dao's life before the driver processes start.
            const auto dao = set_up->a.open();
            for (int i = 0; i < photos; ++i) {
                const fs::path path = dir / "photos" / fmt::format("photo-{:03}.jpg", i);
                fs::create_directories(path.parent_path());
                const auto bytes = photo(i);
                // The stream is a temporary, destroyed at the end of this statement, so the file
                // is flushed and closed before its path is queued below.
                std::ofstream(path, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
                // The wait below needs exactly this many originals at B, so one photo not stored
                // ends the run here.
                if (dao.add_pending_file(set_up->album_a, path) != vantro_core::db::front_dao::Dao::Queued::Stored) {
                    state.SkipWithError("add_pending_file failed");
                    return;
                }
            }
        }
        state.ResumeTiming();

        vantro_test::DriverProcess a(VANTRO_SYNC_DRIVER_PATH, set_up->a.files(), fake.api_base_url());
        vantro_test::DriverProcess b(VANTRO_SYNC_DRIVER_PATH, set_up->b.files(), fake.api_base_url());
        const auto deadline = std::chrono::steady_clock::now() + album_limit;
        // The count is compared as text: for 100 photos the loop ends when the query answers
        // "100".
        const std::string held = fmt::format("{}", photos);
        while (vantro_test::query_database(set_up->b.database(),
                                           "select count(*) from file_resolutions where resolution = 'original' "
                                           "and status = 'healthy'")
                   .front() != held) {
            // Reached only while the count is still short, so a driver that exits early ends the
            // wait at once, not after the full limit.
            if (std::chrono::steady_clock::now() > deadline || a.exited() || b.exited()) {
                state.SkipWithError("the album never reached B");
                std::fprintf(stderr, "--- A:\n%s--- B:\n%s", vantro_test::tail_of_file(set_up->a.log()).c_str(),
                             vantro_test::tail_of_file(set_up->b.log()).c_str());
                return;
            }
            // Polling can add about 100 ms to the measured time.
            std::this_thread::sleep_for(100ms);
        }
        // VmHWM only grows: read just before the clean stop.
        const Peaks peaks{a.peak_rss_kib().value_or(0), b.peak_rss_kib().value_or(0)};
        (void)a.terminate();
        (void)b.terminate();
        peaks_by_album_size[photos] = peaks;
        state.counters["A_peak_MiB"] = static_cast<double>(peaks.a_kib) / 1024.0;
        state.counters["B_peak_MiB"] = static_cast<double>(peaks.b_kib) / 1024.0;
    }
}
// One iteration per size, as each moves a whole album. Real time is reported because the CPU time
// of this thread would leave out the drivers' work.
BENCHMARK(BM_AlbumMovedBetweenDriverProcesses)
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto small = peaks_by_album_size.find(10);
    const auto large = peaks_by_album_size.find(100);
    // A benchmark filter that leaves out one size, or a skipped run, ends here without a ratio.
    if (small == peaks_by_album_size.end() || large == peaks_by_album_size.end()) return 0;
    const auto line = [](const char* client, std::int64_t small_kib, std::int64_t large_kib) {
        // For example, 51200 KiB for 10 photos and 56320 KiB for 100 give 1.10, met; 64000 KiB
        // would give 1.25, missed. The exit code is 0 either way.
        const double ratio = static_cast<double>(large_kib) / static_cast<double>(small_kib);
        std::printf("%s peak RSS: 10 photos %.1f MiB, 100 photos %.1f MiB, ratio %.2f (goal <= 1.2: %s)\n", client,
                    static_cast<double>(small_kib) / 1024.0, static_cast<double>(large_kib) / 1024.0, ratio,
                    ratio <= 1.2 ? "met" : "missed");
    };
    line("A", small->second.a_kib, large->second.a_kib);
    line("B", small->second.b_kib, large->second.b_kib);
    return 0;
}
