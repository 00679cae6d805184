// The road of one photo: the CPU the two clients spend from A's add of a
// 12 MP JPEG until B holds it, beside yardsticks on the same file measured
// in the same run. Run by hand, pinned to two cores:
//   taskset -c 0,1 build/bench/photo_road_bench [--runs N] [driver ...]
//
// A and B are sync driver processes (tests/sync_driver, polling every
// second) against the fake service in this process, so the fake's blob
// copies are left out: the road's CPU is the drivers' utime + stime from
// /proc/<pid>/stat. The yardsticks and the subtracted derivations are timed
// warm (medians of repeated runs in one process), so the drivers are warm
// too: each first carries another photo of the same size the whole way, as
// a running program would have done before, and the road is the CPU they
// spend from the add of the measured photo until B holds it. A driver that
// waits still polls: two drivers warmed the same way and then left idle for
// as long as the road took measure that, and it is subtracted from the road
// (printed as its own term).
//
// The road also makes A's thumbnail and screen copies and B's thumbnail, each
// from the original. Those derivations and the yardsticks are timed in this
// process on the same file right before each road, so that a change of load
// moves them together with the road. Prints per road and as medians two
// ratios to the sum of copying, checksumming, encrypting and decrypting the
// file: the whole road's, and the net one with the derivations subtracted
// (goal: at most 4x). Given several drivers (an older build's beside this
// one), their roads take turns in one run.
#include "bench/support/process_cpu.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/crypto/stream.hpp"
#include "core/image_utils/image_utils.hpp"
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
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace iu = vantro_core::image_utils;
using namespace std::chrono_literals;
using vantro_core::Resolution;

constexpr std::uint32_t kWidth = 4000;
constexpr std::uint32_t kHeight = 3000;
constexpr auto kRoadLimit = 5min;
constexpr int kYardstickRuns = 5;

using vantro_bench::cpu_ms_of;
using vantro_bench::process_cpu_ms;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median CPU time of `work` over kYardstickRuns runs, in ms. Runs with
// no fake service alive, so the process's CPU is the work's own.
double yardstick_ms(const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < kYardstickRuns; ++i) {
        const double start = process_cpu_ms();
        work();
        times.push_back(process_cpu_ms() - start);
    }
    return median(times);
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
};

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
    (void)a.terminate();
    (void)b.terminate();
    if (!a_before || !b_before || !a_ms || !b_ms) return std::nullopt;
    return DriverCpu{*a_ms - *a_before, *b_ms - *b_before, wall.count()};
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

// The yardsticks and the road's derivations on one file, in ms of CPU.
struct Yardsticks {
    double copy_ms = 0;
    double checksum_ms = 0;
    double encrypt_ms = 0;
    double decrypt_ms = 0;
    double derivations_ms = 0;

    double sum() const { return copy_ms + checksum_ms + encrypt_ms + decrypt_ms; }
};

// Times the yardsticks and the derivations that the road makes (A's
// thumbnail and screen copy, B's thumbnail), each the median of
// kYardstickRuns, before any fake service or driver of the road exists.
Yardsticks measure_yardsticks(const fs::path& dir, const fs::path& photo, const vantro_test::Bytes& bytes) {
    std::array<std::uint8_t, vantro_core::crypto::key_size> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    Yardsticks y;
    int copies = 0;
    y.copy_ms = yardstick_ms([&] {
        const fs::path to = dir / fmt::format("copy-{}.jpg", copies++);
        fs::copy_file(photo, to);
        fs::remove(to);
    });
    y.checksum_ms = yardstick_ms([&] {
        const auto sum = vantro_core::checksum::checksum_file(::open(photo.c_str(), O_RDONLY | O_CLOEXEC));
        if (!sum) std::abort();
    });
    const auto stream = vantro_core::crypto::encrypt_stream(bytes, key);
    y.encrypt_ms = yardstick_ms([&] {
        auto out = vantro_core::crypto::encrypt_stream(bytes, key);
        if (out.size() != stream.size()) std::abort();
    });
    y.decrypt_ms = yardstick_ms([&] {
        auto out = vantro_core::crypto::decrypt_stream(stream, key);
        if (!out || out->size() != bytes.size()) std::abort();
    });
    // A makes both of its copies from one decode.
    const std::array a_copies{Resolution::Thumbnail, Resolution::Screen};
    y.derivations_ms = yardstick_ms([&] {
        if (!iu::derive_copies(bytes, a_copies) || !iu::resize_for_resolution(bytes, Resolution::Thumbnail)) {
            std::abort();
        }
    });
    return y;
}

}  // namespace

// photo_road_bench [--runs N] [driver ...]: N roads per driver (default 5),
// the drivers taking turns, each printed, then the median of each driver.
// Without a driver, the sync driver built beside this benchmark.
int main(int argc, char** argv) {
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
    // The warm-up photo: another picture of the same size.
    const fs::path warm_up = dir / "warm-up" / "warm-up.jpg";
    write_file(warm_up, vantro_test::jpeg_file(vantro_test::photo_like_image(kWidth, kHeight, 7), {}, 90));

    std::printf("photo road of a %ux%u JPEG (%.1f MiB); CPU ms (yardsticks and derivations: medians of %d, "
                "timed before each road)\n",
                kWidth, kHeight, static_cast<double>(bytes.size()) / (1024.0 * 1024.0), kYardstickRuns);
    std::vector<std::vector<double>> wholes(drivers.size());
    std::vector<std::vector<double>> nets(drivers.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t d = 0; d < drivers.size(); ++d) {
            const Yardsticks y = measure_yardsticks(dir.path(), photo, bytes);
            const auto road = run_road(drivers[d], warm_up, photo);
            if (!road) return 1;
            const double net_ms = road->whole_ms - y.derivations_ms;
            wholes[d].push_back(road->whole_ms / y.sum());
            nets[d].push_back(net_ms / y.sum());
            std::printf("run %d, driver %zu: road %.1f (A %.1f, B %.1f; %.1f s wall), idle %.1f (A %.1f, B %.1f), "
                        "derivations %.1f, yardstick %.1f (copy %.1f, checksum %.1f, encrypt %.1f, decrypt %.1f); "
                        "whole %.2fx, net %.2fx\n",
                        run + 1, d, road->road.a_ms + road->road.b_ms, road->road.a_ms, road->road.b_ms,
                        road->road.wall_s, road->idle.a_ms + road->idle.b_ms, road->idle.a_ms, road->idle.b_ms,
                        y.derivations_ms, y.sum(), y.copy_ms, y.checksum_ms, y.encrypt_ms, y.decrypt_ms,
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
