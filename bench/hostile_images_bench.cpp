// The CPU time that each hostile image costs the decoders before they refuse
// it (or decode it, for the kinds that now decode within their budget): the
// hostile table of the tests (tests/support/hostile_images) and every file of
// fuzz/regressions/images/, through each way the program meets an image
// (its header read, the decode, the derived copies, a tile's join, the
// capture time), and the visit date written into a photo whose head holds
// 320,000 ICC segments. The goals: no file of a few MB costs more than about
// a second of CPU, and none more memory than 256 MiB plus 64 bytes per byte
// of its image data (the highest peak of its operations, each measured in a
// child process, is printed beside that budget). The yardstick, measured in
// the same run, is the decode of a 12-megapixel photo: a hostile file should
// cost no more than a few of it.
//
//   hostile_images_bench [repetitions]   (default 3; each figure is the median)
#include "bench/support/sodium_ready.hpp"
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/codec.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/import_folder/import_folder.hpp"
#include "tests/support/hostile_images.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/peak_memory.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace iu = vantro_core::image_utils;
using vantro_test::Bytes;

double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The median CPU time of `work` over `repetitions` runs, in ms.
double median_cpu_ms(int repetitions, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i) {
        const double start = thread_cpu_ms();
        work();
        times.push_back(thread_cpu_ms() - start);
    }
    std::ranges::sort(times);
    return times[times.size() / 2];
}

struct Operation {
    const char* name;
    std::function<void(const Bytes&)> run;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all{
        {"header", [](const Bytes& f) { (void)iu::read_dimensions(f); }},
        {"decode", [](const Bytes& f) { (void)iu::decode_image(f); }},
        {"derive",
         [](const Bytes& f) {
             const std::array targets{vantro_core::Resolution::Full, vantro_core::Resolution::Screen,
                                      vantro_core::Resolution::Thumbnail};
             (void)iu::derive_copies(f, targets);
         }},
        {"join", [](const Bytes& f) { (void)iu::assemble_tile_grid({{0, 0, f}}); }},
        {"capture", [](const Bytes& f) { (void)iu::capture_time_utc(f); }},
    };
    return all;
}

struct Row {
    std::string name;
    std::size_t bytes = 0;
    std::vector<double> ms;  // by operation
    std::uint64_t peak = 0;  // the highest of the operations' peaks
    std::uint64_t budget = 0;
};

constexpr double kMiB = 1 << 20;

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    const Bytes photo = vantro_test::jpeg_file(vantro_test::photo_like_image(4000, 3000, 6), {}, 80);
    const double yardstick = median_cpu_ms(repetitions, [&] { (void)iu::decode_image(photo); });

    std::vector<std::pair<std::string, Bytes>> files;
    for (auto& image : vantro_test::hostile_images()) files.emplace_back(image.name, std::move(image.file));
    const std::filesystem::path regressions = std::filesystem::path(VANTRO_SOURCE_DIR) / "fuzz/regressions/images";
    std::vector<std::filesystem::path> names(std::filesystem::directory_iterator(regressions), {});
    std::ranges::sort(names);
    for (const auto& path : names) {
        std::ifstream in(path, std::ios::binary);
        files.emplace_back(path.filename().string(), Bytes{std::istreambuf_iterator<char>(in), {}});
    }

    std::vector<Row> rows;
    for (const auto& [name, file] : files) {
        Row row{name, file.size(), {}, 0, iu::decode_memory_budget(iu::image_data_bytes(file))};
        for (const Operation& operation : operations()) {
            row.ms.push_back(median_cpu_ms(repetitions, [&] { operation.run(file); }));
            const auto measured = vantro_test::in_child([&] {
                operation.run(file);
                return true;
            });
            if (measured) row.peak = std::max(row.peak, measured->peak_growth);
        }
        rows.push_back(std::move(row));
    }

    // The visit date of a folder import, on an undated photo whose head holds
    // 320,000 ICC segments (9 MB), written to a file of its own each time.
    vantro_test::TempDir dir;
    const Bytes crowded = vantro_test::jpeg_with_icc_segments(
        vantro_test::jpeg_file(vantro_test::photo_like_image(64, 48, 4), {}, 80), 320'000);
    const auto photo_path = dir.path() / "crowded.jpg";
    const double visit_date = median_cpu_ms(repetitions, [&] {
        std::ofstream(photo_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(crowded.data()), static_cast<std::streamsize>(crowded.size()));
        (void)vantro_core::import_folder::write_visit_date(photo_path, {2024, 5, 6, 7, 8, 9, 0});
    });

    fmt::print("yardstick: decode of a 12 MP photo, {:.1f} ms CPU\n\n", yardstick);
    fmt::print("{:<78} {:>10}", "file", "bytes");
    for (const Operation& operation : operations()) fmt::print(" {:>9}", operation.name);
    fmt::print("   worst / yardstick   peak / budget (MiB)\n");
    double worst_ms = 0;
    std::string worst_name;
    bool over_budget = false;
    for (const Row& row : rows) {
        fmt::print("{:<78} {:>10}", row.name.substr(0, 78), row.bytes);
        for (const double ms : row.ms) fmt::print(" {:>9.1f}", ms);
        const double worst = *std::ranges::max_element(row.ms);
        fmt::print("   {:>7.2f}x   {:>8.1f} / {:.0f}{}\n", worst / yardstick, static_cast<double>(row.peak) / kMiB,
                   static_cast<double>(row.budget) / kMiB, row.peak > row.budget ? "  OVER" : "");
        over_budget = over_budget || row.peak > row.budget;
        if (worst > worst_ms) {
            worst_ms = worst;
            worst_name = row.name;
        }
    }
    fmt::print("{:<78} {:>10} visit date {:.1f} ms   {:.2f}x\n", "jpeg head of 320,000 ICC segments", crowded.size(),
               visit_date, visit_date / yardstick);
    if (visit_date > worst_ms) {
        worst_ms = visit_date;
        worst_name = "jpeg head of 320,000 ICC segments (visit date)";
    }
    fmt::print("\nworst: {} at {:.1f} ms CPU, {:.2f}x the yardstick (goal: about a second at most: {})\n", worst_name,
               worst_ms, worst_ms / yardstick, worst_ms <= 1000 ? "met" : "missed");
    fmt::print("memory: every peak within its budget: {}\n", over_budget ? "missed" : "met");
    return 0;
}
