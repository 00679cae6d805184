// Import throughput: 1,000 distinct 2-megapixel JPEGs added to an online
// album through the add_photos command, until the sending client (a sync
// driver process, tests/sync_driver, against the fake service in this
// process) has recorded every one and sent every piece it offered, against
// the floor of reading, hashing and encrypting the same bytes (one read of
// each file, BLAKE2b of its bytes and their content encryption), measured in
// this process in the same run. The driver's CPU is its utime + stime; the fake's
// own CPU is left out. A second floor adds the derived copies each photo
// gets (its thumbnail and screen copy) made with plain libjpeg-turbo
// (bench/support/derivation_floor.hpp), timed on the first photos and counted
// for all. Prints photos per second (wall clock) and the driver's CPU
// against both floors. Run by hand, pinned to two cores:
//   taskset -c 0,1 build/bench/import_throughput_bench [photos [driver [12]]]
// (default 1,000 photos, fewer for a quick look while profiling; the driver
// built beside this benchmark unless another one, an older build's, is named
// (an empty name for this one); 12 adds 12-megapixel photos, 4000 x 3000,
// instead of 2-megapixel ones).
#include "app/commands/photos.hpp"
#include "bench/support/derivation_floor.hpp"
#include "bench/support/process_cpu.hpp"
#include "bench/support/sodium_ready.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/stream.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/driver_album.hpp"
#include "tests/support/driver_process.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kDefaultPhotos = 1000;
// The photos whose derivation floor is timed; each photo costs the same.
constexpr int kDerivationFloorSample = 100;
constexpr auto kLimit = 30min;

using vantro_bench::cpu_ms_of;
using vantro_bench::process_cpu_ms;

// The JPEG with a comment segment after SOI that makes its bytes its own.
vantro_test::Bytes numbered(const vantro_test::Bytes& jpeg, int number) {
    const std::string text = fmt::format("photo {}", number);
    const std::size_t length = text.size() + 2;
    vantro_test::Bytes out;
    out.reserve(jpeg.size() + 2 + length);
    for (const std::uint8_t byte : {std::uint8_t{0xFF}, std::uint8_t{0xD8}, std::uint8_t{0xFF}, std::uint8_t{0xFE},
                                    static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}) {
        out.push_back(byte);
    }
    for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
    for (std::size_t i = 2; i < jpeg.size(); ++i) out.push_back(jpeg[i]);
    return out;
}

// The file's bytes into `bytes`, which keeps its memory from one file to
// the next: the floor reads as a program that reads photos all day would.
bool read_whole(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(static_cast<std::size_t>(fs::file_size(path)));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done == bytes.size();
}

std::string count_of(const fs::path& database, const std::string& sql) {
    const auto rows = vantro_test::query_database(database, sql);
    return rows.empty() ? std::string() : rows.front();
}

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    const int photo_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultPhotos;
    const fs::path driver = argc > 2 && argv[2][0] != '\0' ? fs::path(argv[2]) : fs::path(VANTRO_SYNC_DRIVER_PATH);
    const bool twelve = argc > 3 && std::string(argv[3]) == "12";
    const std::uint32_t width = twelve ? 4000 : 1600;
    const std::uint32_t height = twelve ? 3000 : 1200;
    vantro_test::TempDir dir;
    const auto base = vantro_test::jpeg_file(vantro_test::photo_like_image(width, height), {}, 92);
    const fs::path folder = dir / "photos";
    fs::create_directories(folder);
    std::vector<fs::path> photos;
    for (int i = 0; i < photo_count; ++i) {
        photos.push_back(folder / fmt::format("IMG_{:04}.jpg", i));
        const auto bytes = numbered(base, i);
        std::ofstream(photos.back(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("%d JPEGs of %ux%u, %.0f KiB each\n", photo_count, width, height,
                static_cast<double>(base.size()) / 1024.0);

    // The floor: read every file once, hash and encrypt its bytes.
    vantro_bench::require_sodium("import floor");
    std::array<std::uint8_t, vantro_core::crypto::key_size> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> bytes;
    vantro_core::crypto::ByteBuffer encrypted;
    const double floor_start = process_cpu_ms();
    for (const fs::path& photo : photos) {
        if (!read_whole(photo, bytes)) return 1;
        (void)vantro_core::checksum::checksum_bytes(bytes);
        encrypted.resize(vantro_core::crypto::encrypted_stream_size(bytes.size()));
        vantro_core::crypto::encrypt_stream_into(bytes, key, encrypted);
    }
    const double floor_ms = process_cpu_ms() - floor_start;

    // The derivation floor of a sample of the photos, counted for all.
    const int sampled = std::min(photo_count, kDerivationFloorSample);
    const auto sizes = vantro_bench::thumbnail_and_screen(static_cast<int>(width), static_cast<int>(height));
    tjhandle decoder = tjInitDecompress();
    tjhandle encoder = tjInitCompress();
    const double derive_start = process_cpu_ms();
    for (int i = 0; i < sampled; ++i) {
        if (!read_whole(photos[static_cast<std::size_t>(i)], bytes)) return 1;
        if (vantro_bench::derivation_floor(decoder, encoder, bytes, sizes, false) == 0) return 1;
    }
    const double derivation_floor_ms = (process_cpu_ms() - derive_start) * photo_count / sampled;
    tjDestroy(encoder);
    tjDestroy(decoder);

    vantro_test::FakeService fake;
    const auto set_up = vantro_test::set_up_driver_album(fake, dir / "clients", driver, 60s);
    if (!set_up) return 1;
    {
        const auto dao = set_up->a.open();
        const auto added = app_lib::commands::add_photos(dao, set_up->album_a, {folder.string()});
        if (!added || (*added)["added"] != photo_count) {
            std::fprintf(stderr, "add_photos failed\n");
            return 1;
        }
    }
    const fs::path database = set_up->a.database();
    const auto start = std::chrono::steady_clock::now();
    vantro_test::DriverProcess a(driver, set_up->a.files(), fake.api_base_url());
    const auto done = [&] {
        return count_of(database, "select count(*) from files") == std::to_string(photo_count) &&
               count_of(database, "select (select count(*) from pending_files) + "
                                  "(select count(*) from recently_requested_pieces)") == "0";
    };
    while (!done()) {
        if (std::chrono::steady_clock::now() - start > kLimit || a.exited()) {
            std::fprintf(stderr, "the photos were not all sent\n%s", vantro_test::tail_of_file(set_up->a.log()).c_str());
            return 1;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto driver_ms = cpu_ms_of(a.pid());
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)a.terminate();
    if (!driver_ms) return 1;
    std::printf("healthy copies: thumbnail %s, screen %s, original %s\n",
                count_of(database, "select count(*) from file_resolutions where resolution = 'thumbnail' and status = "
                                   "'healthy'").c_str(),
                count_of(database, "select count(*) from file_resolutions where resolution = 'screen' and status = "
                                   "'healthy'").c_str(),
                count_of(database, "select count(*) from file_resolutions where resolution = 'original' and status = "
                                   "'healthy'").c_str());

    std::printf("sending client: %.0f ms CPU, %.1f s wall: %.1f photos/s\n", *driver_ms, wall_s, photo_count / wall_s);
    std::printf("floor (read + hash + encrypt): %.0f ms CPU\n", floor_ms);
    std::printf("derivation floor (thumbnail + screen, plain libjpeg-turbo): %.0f ms CPU\n", derivation_floor_ms);
    std::printf("import CPU / floor: %.1fx\n", *driver_ms / floor_ms);
    std::printf("import CPU / (floor + derivation floor): %.2fx   (goal: 2x or less)\n",
                *driver_ms / (floor_ms + derivation_floor_ms));
    return 0;
}
