// The folder import when every photo needs its date written: 48 undated
// 12-megapixel JPEGs in one visit folder, imported by the program's command
// (import_existing_folder: scan, date writing, queueing) into a database on
// disk, against the checksum of the same files (BLAKE2b over each, as the
// sync engine reads them), measured in the same run, alternated, 7 times
// each. Wall-clock time: the import's waits for the disk are part of it.
// Each import gets a fresh copy of the tree and of the database, flushed
// to disk before the clock starts. Goal: at most 3x. Run by hand, pinned:
//   taskset -c 0,1 build/bench/folder_import_bench
#include "app/commands/import.hpp"
#include "bench/support/sodium_ready.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kPhotos = 48;
constexpr int kRuns = 7;

class CountingChannel final : public app_lib::ProgressChannel {
public:
    void send(std::string) override { ++messages; }
    int messages = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    vantro_bench::start_sodium();
    vantro_test::TempDir dir;
    const fs::path source = dir / "photo.jpg";
    const auto bytes = vantro_test::jpeg_file(vantro_test::photo_like_image(4000, 3000), {}, 92);
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%d undated JPEGs of 4000x3000, %.1f MiB each\n", kPhotos,
                static_cast<double>(bytes.size()) / (1024.0 * 1024.0));

    std::vector<double> import_ms;
    std::vector<double> checksum_ms;
    for (int run = 0; run < kRuns; ++run) {
        const fs::path root = dir / "root";
        const fs::path visit = root / "2024/A/Site/2024-03-15";
        fs::remove_all(root);
        fs::create_directories(visit);
        std::vector<fs::path> photos;
        for (int i = 0; i < kPhotos; ++i) {
            photos.push_back(visit / fmt::format("IMG_{:04}.jpg", i));
            fs::copy_file(source, photos.back());
        }
        const fs::path database = dir / "vantro.db";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database.string() + suffix);
        fs::copy_file(vantro_test::db::migrated_template(), database);
        auto dao = vantro_core::db::front_dao::Dao::open(database, nullptr);
        if (!dao) return 1;
        vantro_test::db::exec(dao->conn, "insert into albums (id, caption, last_opened, sync_cursor, mode) values "
                                         "(1, 'Site', 0, 0, 'filesystem')");
        ::sync();

        CountingChannel channel;
        auto start = std::chrono::steady_clock::now();
        const auto answer = app_lib::commands::import_existing_folder(*dao, root.string(), 3, channel);
        import_ms.push_back(seconds_since(start) * 1e3 / kPhotos);
        if (!answer || channel.messages != kPhotos || (*answer)["datesWritten"] != kPhotos) {
            std::fprintf(stderr, "the import failed: %s\n", answer ? answer->dump().c_str() : answer.error().c_str());
            return 1;
        }

        vantro_bench::require_sodium("checksum floor");
        start = std::chrono::steady_clock::now();
        for (const fs::path& photo : photos) {
            const auto sum = vantro_core::checksum::checksum_file(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
            if (!sum) return 1;
        }
        checksum_ms.push_back(seconds_since(start) * 1e3 / kPhotos);
    }
    const double imported = median(import_ms);
    const double checksum = median(checksum_ms);
    std::printf("per photo, medians of %d: import %.2f ms, checksum %.2f ms\n", kRuns, imported, checksum);
    std::printf("folder import with dates / checksum: %.2fx   (goal: 3x or less)\n", imported / checksum);
    return 0;
}
