// The photo-file commands against the floor of their work, measured in the
// same run:
//  - copy_photo_to_clipboard of a 12-megapixel JPEG (EXIF orientation 6, as a
//    phone held upright writes it), from its path up to the RGBA pixels
//    handed to the shell, against a full-size libjpeg-turbo decode of the
//    same bytes from memory (goal: within 1.3x);
//  - prepare_photos_for_drag of 200 photos of an album, against a bare loop
//    of link(2) calls into a fresh folder (goal: within 3x).
// Prints the ratios at the end. Run by hand: build/bench/photo_files_bench
#include "app/commands/photo_files.hpp"

#include "app/start/memory.hpp"
#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/image_utils/image_utils.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/recording_app_handle.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kDraggedPhotos = 200;

// A temporary folder with the app storage folder and a photo folder, and a
// database whose album 1 holds kDraggedPhotos photos stored there.
struct Setting : vantro_test::db::DaoFixture {
    fs::path storage = dir / "storage";
    fs::path photos = dir / "photos";
    fs::path clipboard_photo = storage / "upright.jpg";
    vantro_test::Bytes jpeg;
    vantro_test::RecordingAppHandle app;
    std::vector<std::int64_t> ids;

    Setting() {
        fs::create_directories(storage);
        fs::create_directories(photos);
        dao.conn.lock()->set_app_storage_dir(storage);
        app.set_page_file_roots({.app_storage = storage, .download_root = photos});

        vantro_test::ExifFields fields;
        fields.ifd0 = {vantro_test::exif_short(0x0112, 6)};
        jpeg = vantro_test::jpeg_file(vantro_test::photo_like_image(4000, 3000, 6), vantro_test::build_exif(fields), 95);
        write(clipboard_photo, jpeg);
        std::printf("12-megapixel JPEG of %zu bytes\n", jpeg.size());

        sign_in(1);
        vantro_test::db::exec(dao.conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values "
                                        "(1, 'Trip', 0, 0, 'filesystem')");
        const vantro_test::Bytes small = vantro_test::jpeg_file(vantro_test::quadrant_image(16, 16));
        std::string sql = "begin;";
        for (int id = 1; id <= kDraggedPhotos; ++id) {
            const fs::path path = photos / fmt::format("IMG_{:04}.JPG", id);
            write(path, small);
            sql += fmt::format(
                "insert into files (id, key, web_content_fingerprint, capture_time, piece_counts) values "
                "({0}, zeroblob(32), randomblob(16), {0}, '{{}}');"
                "insert into album_files (id, file_id, album_id, meta) values "
                "({0}, {0}, 1, '{{\"original_file_name\":\"IMG_{0:04}.JPG\"}}');"
                "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
                "last_file_write, size) values ({0}, 'original', '{1}', zeroblob(32), 'healthy', 1, 1);",
                id, path.string());
            ids.push_back(id);
        }
        vantro_test::db::exec(dao.conn, sql + "commit;");
    }

    static void write(const fs::path& path, const vantro_test::Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
};

Setting& setting() {
    static Setting* one = new Setting();
    return *one;
}

void BM_TurboJpegFullDecode(benchmark::State& state) {
    const auto& file = setting().jpeg;
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(std::size_t{4000} * 3000 * 3);
    for (auto _ : state) {
        if (tjDecompress2(handle, file.data(), file.size(), pixels.data(), 4000, 0, 3000, TJPF_RGB, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
}

void BM_CopyPhotoToClipboard(benchmark::State& state) {
    auto& s = setting();
    for (auto _ : state) {
        auto copied = app_lib::commands::copy_photo_to_clipboard(s.app, s.clipboard_photo);
        if (!copied) state.SkipWithError(copied.error().c_str());
        state.PauseTiming();
        (void)s.app.take_clipboard();
        state.ResumeTiming();
    }
}

// The parts of the command, for where its time goes: the reduction from the
// bytes in memory (image_utils::load_for_clipboard), and the file read under
// the page's rule.
void BM_ClipboardReductionOnly(benchmark::State& state) {
    const auto& file = setting().jpeg;
    for (auto _ : state) {
        auto image = vantro_core::image_utils::load_for_clipboard(file);
        if (!image) state.SkipWithError(image.error().message.c_str());
        benchmark::DoNotOptimize(image);
    }
}

void BM_ClipboardFileReadOnly(benchmark::State& state) {
    auto& s = setting();
    for (auto _ : state) {
        auto bytes = s.app.page_file_scope().read(s.clipboard_photo, app_lib::commands::max_clipboard_photo_bytes);
        if (!bytes) state.SkipWithError(bytes.error().text.c_str());
        benchmark::DoNotOptimize(bytes);
    }
}

// A fresh folder and one link(2) per photo, named as the drag names them.
void BM_BareLinkLoop(benchmark::State& state) {
    auto& s = setting();
    const fs::path bare = s.dir / "bare";
    fs::create_directories(bare);
    std::vector<std::string> sources;
    std::vector<std::string> names;
    for (int id = 1; id <= kDraggedPhotos; ++id) {
        sources.push_back((s.photos / fmt::format("IMG_{:04}.JPG", id)).string());
        names.push_back(fmt::format("IMG_{:04}.JPG", id));
    }
    static std::uint64_t round = 0;  // across the repetitions
    for (auto _ : state) {
        const std::string folder = (bare / fmt::format("{:016x}", ++round)).string();
        if (::mkdir(folder.c_str(), 0700) != 0) state.SkipWithError("mkdir");
        for (int i = 0; i < kDraggedPhotos; ++i) {
            const std::string target = folder + "/" + names[i];
            if (::link(sources[i].c_str(), target.c_str()) != 0) state.SkipWithError("link");
        }
        state.PauseTiming();
        fs::remove_all(folder);
        state.ResumeTiming();
    }
}

void BM_PreparePhotosForDrag(benchmark::State& state) {
    auto& s = setting();
    for (auto _ : state) {
        auto paths = app_lib::commands::prepare_photos_for_drag(s.dao, 1, s.ids);
        if (!paths) state.SkipWithError(paths.error().c_str());
        if (paths && paths->size() != kDraggedPhotos) state.SkipWithError("not every photo was dragged");
        benchmark::DoNotOptimize(paths);
        // Each drag is left to expire, as after a real drag; but a real
        // drag folder holds the drags of one day, not thousands of runs.
        state.PauseTiming();
        fs::remove_all(s.storage / "drag_out");
        state.ResumeTiming();
    }
}

BENCHMARK(BM_TurboJpegFullDecode)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CopyPhotoToClipboard)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClipboardReductionOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ClipboardFileReadOnly)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareLinkLoop)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PreparePhotosForDrag)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void print_ratio(const vantro_bench::TimingReporter& reporter, const char* what, const std::string& measured,
                 const std::string& yardstick, double goal) {
    const auto a = reporter.time(measured);
    const auto b = reporter.time(yardstick);
    if (!a || !b) return;
    std::printf("%s: %.2f ms against %.2f ms -> %.2fx (goal: within %.1fx)\n", what, *a, *b, *a / *b, goal);
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    // As the program sets its allocator at start.
    app_lib::keep_freed_photo_memory();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nMedians of five runs:\n");
    print_ratio(reporter, "copy_photo_to_clipboard vs full libjpeg-turbo decode", "BM_CopyPhotoToClipboard",
                "BM_TurboJpegFullDecode", 1.3);
    for (const char* part : {"BM_ClipboardReductionOnly", "BM_ClipboardFileReadOnly"}) {
        const auto a = reporter.time(part);
        const auto b = reporter.time("BM_TurboJpegFullDecode");
        if (a && b) std::printf("  of which %s: %.2f ms (%.2fx the decode)\n", part, *a, *a / *b);
    }
    print_ratio(reporter, "prepare_photos_for_drag (200) vs bare link(2) loop", "BM_PreparePhotosForDrag",
                "BM_BareLinkLoop", 3.0);
    benchmark::Shutdown();
}
