// The road of one photo: the CPU the two clients spend from A's add of a
// 12 MP JPEG until B holds it, beside yardsticks on the same file measured
// in the same run. Run by hand, pinned to two cores:
//   taskset -c 0,1 build/bench/photo_road_bench [--runs N] [driver ...]
//
// A and B are sync driver processes (tests/sync_driver, polling every
// second) against the fake service in this process, so the fake's blob
// copies are left out: the road's CPU is the drivers' utime + stime from
// the process CPU clock. The yardsticks and the subtracted derivations are
// timed warm (medians of repeated runs in one process), so the drivers are
// warm too: each first carries another photo of the same size the whole way, as
// a running program would have done before, and the road is the CPU they
// spend from the add of the measured photo until B holds it. A driver that
// waits still polls: two drivers warmed the same way and then left idle for
// as long as the road took measure that, and it is subtracted from the road
// (printed as its own term).
//
// The road also makes A's thumbnail and screen copies and B's thumbnail, each
// from the original. Those derivations are timed inside the road's own two
// driver processes right after the road (the driver's derivation probe,
// tests/sync_driver), so the net road subtracts what those very processes
// spend on them; the yardsticks are timed in this process on the same file
// right before each road. Prints per road and as medians two ratios to the
// sum of copying, checksumming, encrypting and decrypting the file: the whole
// road's, and the net one with the derivations subtracted (goal: at most 4x).
// Given several drivers (an older build's beside this one), their roads take
// turns in one run; each must have the derivation probe (the sync driver has
// had it since the road was measured this way), or the bench stops.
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
#include <signal.h>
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
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr auto kRoadLimit = 5min;
constexpr int kYardstickRuns = 8;  // rounds before a road, and as many after

using vantro_bench::cpu_ms_of;
using vantro_bench::process_cpu_ms;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The CPU time of one run of `work`, in ms.
double cpu_ms_of_work(const std::function<void()>& work) {
    const double start = process_cpu_ms();
    work();
    return process_cpu_ms() - start;
}

void write_file(const fs::path& path, const vantro_test::Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string count_of(const fs::path& database, std::string_view resolution) {
    const auto rows = vantro_test::query_database(
        database,
        fmt::format("select count(*) from file_resolutions where resolution = '{}' and status = 'healthy'",
                    resolution));
    return rows.empty() ? std::string() : rows.front();
}

struct DriverCpu {
    double a_ms = 0;
    double b_ms = 0;
    double wall_s = 0;
    // The road's derivations as its drivers make them: A's thumbnail and
    // screen copy, B's thumbnail (none for idle drivers).
    double derivations_ms = 0;
};

constexpr std::string_view kProbeLine = "derivation probe: thumbnail and screen ";

// Asks the driver for its derivation probe and reads its answer from the
// log: the thumbnail and screen copy, and the thumbnail alone, in ms.
std::optional<std::pair<double, double>> probe_derivations(vantro_test::DriverProcess& driver,
                                                           const fs::path& log) {
    const auto already = [&] {
        std::ifstream in(log);
        std::string line;
        int count = 0;
        while (std::getline(in, line)) count += line.find(kProbeLine) != std::string::npos ? 1 : 0;
        return count;
    };
    const int before = already();
    ::kill(driver.pid(), SIGUSR1);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::ifstream in(log);
        std::string line;
        int seen = 0;
        while (std::getline(in, line)) {
            const auto at = line.find(kProbeLine);
            if (at == std::string::npos || ++seen <= before) continue;
            double both = 0;
            double thumbnail = 0;
            if (std::sscanf(line.c_str() + at + kProbeLine.size(), "%lf ms, thumbnail %lf ms", &both, &thumbnail) != 2) {
                return std::nullopt;
            }
            return std::pair{both, thumbnail};
        }
        if (std::chrono::steady_clock::now() - start > kRoadLimit || driver.exited()) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// Copies `photo` into the album's folder and queues it on A.
bool add_photo(const vantro_test::DriverAlbum& set_up, const fs::path& folder, const fs::path& photo) {
    const fs::path path = folder / photo.filename();
    fs::create_directories(path.parent_path());
    fs::copy_file(photo, path);
    const auto dao = set_up.a.open();
    if (dao.add_pending_file(set_up.album_a, path) != vantro_core::db::front_dao::Dao::Queued::Stored) {
        std::fprintf(stderr, "add_pending_file failed\n");
        return false;
    }
    return true;
}

// Two drivers on a freshly set up album, warmed by carrying `warm_up` from
// A to B; then, when `photo` is given, A adds it and the run lasts until B
// holds its original and thumbnail and A its thumbnail and screen;
// otherwise it lasts `idle_for`. The CPU and wall time counted are those
// after the warm-up.
std::optional<DriverCpu> run_drivers(const fs::path& driver, const fs::path& warm_up, const fs::path* photo,
                                     std::chrono::duration<double> idle_for) {
    vantro_test::TempDir dir;
    vantro_test::FakeService fake;
    const auto set_up = vantro_test::set_up_driver_album(fake, dir.path(), driver, 60s);
    if (!set_up) {
        std::fprintf(stderr, "set-up failed\n");
        return std::nullopt;
    }
    if (!add_photo(*set_up, dir / "photos", warm_up)) return std::nullopt;
    vantro_test::DriverProcess a(driver, set_up->a.files(), fake.api_base_url());
    vantro_test::DriverProcess b(driver, set_up->b.files(), fake.api_base_url());
    const auto held = [&](const std::string& count) {
        return count_of(set_up->b.database(), "original") == count &&
               count_of(set_up->b.database(), "thumbnail") == count &&
               count_of(set_up->a.database(), "thumbnail") == count &&
               count_of(set_up->a.database(), "screen") == count;
    };
    const auto wait_for = [&](const std::function<bool()>& done) {
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (std::chrono::steady_clock::now() - start > kRoadLimit || a.exited() || b.exited()) {
                std::fprintf(stderr, "the photo never reached B\n--- A:\n%s--- B:\n%s",
                             vantro_test::tail_of_file(set_up->a.log()).c_str(),
                             vantro_test::tail_of_file(set_up->b.log()).c_str());
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    };
    if (!wait_for([&] { return held("1"); })) return std::nullopt;

    const auto a_before = cpu_ms_of(a.pid());
    const auto b_before = cpu_ms_of(b.pid());
    const auto start = std::chrono::steady_clock::now();
    if (photo) {
        if (!add_photo(*set_up, dir / "photos", *photo) || !wait_for([&] { return held("2"); })) return std::nullopt;
    } else {
        std::this_thread::sleep_for(idle_for);
    }
    const auto a_ms = cpu_ms_of(a.pid());
    const auto b_ms = cpu_ms_of(b.pid());
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    double derivations_ms = 0;
    if (photo) {
        const auto a_probe = probe_derivations(a, set_up->a.log());
        const auto b_probe = probe_derivations(b, set_up->b.log());
        if (!a_probe || !b_probe) {
            std::fprintf(stderr, "a driver gave no derivation probe\n");
            return std::nullopt;
        }
        derivations_ms = a_probe->first + b_probe->second;
    }
    (void)a.terminate();
    (void)b.terminate();
    if (!a_before || !b_before || !a_ms || !b_ms) return std::nullopt;
    return DriverCpu{*a_ms - *a_before, *b_ms - *b_before, wall.count(), derivations_ms};
}

struct RoadRun {
    DriverCpu road;
    DriverCpu idle;
    double whole_ms = 0;  // the road less the idle drivers
};

// One road of warm drivers and warm idle drivers for as long.
std::optional<RoadRun> run_road(const fs::path& driver, const fs::path& warm_up, const fs::path& photo) {
    const auto road = run_drivers(driver, warm_up, &photo, {});
    if (!road) return std::nullopt;
    const auto idle = run_drivers(driver, warm_up, nullptr, std::chrono::duration<double>(road->wall_s));
    if (!idle) return std::nullopt;
    return RoadRun{*road, *idle, road->a_ms + road->b_ms - idle->a_ms - idle->b_ms};
}

// The yardsticks on one file, in ms of CPU: the samples of each, taken in
// rounds of one of each (a burst of load on the machine then falls on all
// four alike), and their medians.
struct Yardsticks {
    std::vector<double> copy;
    std::vector<double> checksum;
    std::vector<double> encrypt;
    std::vector<double> decrypt;

    double copy_ms() const { return median(copy); }
    double checksum_ms() const { return median(checksum); }
    double encrypt_ms() const { return median(encrypt); }
    double decrypt_ms() const { return median(decrypt); }
    double sum() const { return copy_ms() + checksum_ms() + encrypt_ms() + decrypt_ms(); }
};

// Adds kYardstickRuns rounds of the yardsticks, with no fake service or
// driver of a road alive (each road's are timed before and after it).
void measure_yardsticks(Yardsticks& y, const fs::path& dir, const fs::path& photo, const vantro_test::Bytes& bytes) {
    vantro_bench::require_sodium("photo road yardsticks");
    std::array<std::uint8_t, vantro_core::crypto::key_size> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const auto stream = vantro_core::crypto::encrypt_stream(bytes, key);
    for (int round = 0; round < kYardstickRuns; ++round) {
        y.copy.push_back(cpu_ms_of_work([&] {
            const fs::path to = dir / fmt::format("copy-{}.jpg", round);
            fs::copy_file(photo, to);
            fs::remove(to);
        }));
        y.checksum.push_back(cpu_ms_of_work([&] {
            const auto sum = vantro_core::checksum::checksum_file(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
            if (!sum) std::abort();
        }));
        y.encrypt.push_back(cpu_ms_of_work([&] {
            auto out = vantro_core::crypto::encrypt_stream(bytes, key);
            if (out.size() != stream.size()) std::abort();
        }));
        y.decrypt.push_back(cpu_ms_of_work([&] {
            auto out = vantro_core::crypto::decrypt_stream(stream, key);
            if (!out || out->size() != bytes.size()) std::abort();
        }));
    }
}

}  // namespace

// photo_road_bench [--runs N] [driver ...]: N roads per driver (default 5),
// the drivers taking turns, each printed, then the median of each driver.
// Without a driver, the sync driver built beside this benchmark.
int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    int runs = 5;
    std::vector<fs::path> drivers;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            drivers.emplace_back(arg);
        }
    }
    if (drivers.empty()) drivers.emplace_back(VANTRO_SYNC_DRIVER_PATH);

    vantro_test::TempDir dir;
    const fs::path photo = dir / "photo.jpg";
    const auto bytes = vantro_test::jpeg_file(vantro_test::photo_like_image(kWidth, kHeight), {}, 90);
    write_file(photo, bytes);
    // The drivers' derivation probe times the road's copies of this photo.
    ::setenv("VANTRO_DRIVER_DERIVATION_PROBE", photo.c_str(), 1);
    // The warm-up photo: another picture of the same size.
    const fs::path warm_up = dir / "warm-up" / "warm-up.jpg";
    write_file(warm_up, vantro_test::jpeg_file(vantro_test::photo_like_image(kWidth, kHeight, 7), {}, 90));

    std::printf("photo road of a %ux%u JPEG (%.1f MiB); CPU ms (yardsticks: medians of %d rounds, half before and "
                "half after each road; derivations: the road's drivers' own)\n",
                kWidth, kHeight, static_cast<double>(bytes.size()) / (1024.0 * 1024.0), 2 * kYardstickRuns);
    std::vector<std::vector<double>> wholes(drivers.size());
    std::vector<std::vector<double>> nets(drivers.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t d = 0; d < drivers.size(); ++d) {
            Yardsticks y;
            measure_yardsticks(y, dir.path(), photo, bytes);
            const auto road = run_road(drivers[d], warm_up, photo);
            if (!road) return 1;
            measure_yardsticks(y, dir.path(), photo, bytes);
            const double net_ms = road->whole_ms - road->road.derivations_ms;
            wholes[d].push_back(road->whole_ms / y.sum());
            nets[d].push_back(net_ms / y.sum());
            std::printf("run %d, driver %zu: road %.1f (A %.1f, B %.1f; %.1f s wall), idle %.1f (A %.1f, B %.1f), "
                        "derivations %.1f, yardstick %.1f (copy %.1f, checksum %.1f, encrypt %.1f, decrypt %.1f); "
                        "whole %.2fx, net %.2fx\n",
                        run + 1, d, road->road.a_ms + road->road.b_ms, road->road.a_ms, road->road.b_ms,
                        road->road.wall_s, road->idle.a_ms + road->idle.b_ms, road->idle.a_ms, road->idle.b_ms,
                        road->road.derivations_ms, y.sum(), y.copy_ms(), y.checksum_ms(), y.encrypt_ms(), y.decrypt_ms(),
                        wholes[d].back(), nets[d].back());
            std::fflush(stdout);
        }
    }
    for (std::size_t d = 0; d < drivers.size(); ++d) {
        const double net = median(nets[d]);
        std::printf("driver %zu (%s), medians over %d runs:\n", d, drivers[d].c_str(), runs);
        std::printf("ratio whole road / yardstick sum: %.2f\n", median(wholes[d]));
        std::printf("ratio road net of derivations / yardstick sum: %.2f (goal <= 4: %s)\n", net,
                    net <= 4 ? "met" : "missed");
    }
    return 0;
}
