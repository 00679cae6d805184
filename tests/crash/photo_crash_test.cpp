// The crash test: two clients, each a sync driver process (tests/sync_driver)
// on its own database, app storage and download folders, move one photo
// whose original is two pieces through the fake service, which runs in this
// process. In each run one of them is killed with SIGKILL at a point drawn
// from the run's seed (after the fake's k-th request, plus a delay of some
// tens of milliseconds) and started again on the same files. Whatever the
// point, B must end with the original byte for byte, and both clients with
// sound databases, stored copies that match their checksums and no file in
// their folders that neither a stored copy nor a deletion order accounts for.
//
// VANTRO_CRASH_RUNS=n runs n seeds (20 unless set); VANTRO_CRASH_SEED=s runs
// that seed alone (as printed by a failed run).
#include "core/crypto/checksum_hasher.hpp"
#include "core/pieces/pieces.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/driver_album.hpp"
#include "tests/support/driver_process.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantro_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto run_limit = 60s;
// The seeds of `make test`: 1 to this.
constexpr int default_runs = 20;
// k is drawn from 1 to this: an undisturbed run takes 22 to 25 requests
// (both clients' polls included; the last download near the 20th), so the
// kills fall all along the road.
constexpr int max_request_before_kill = 20;
constexpr int max_kill_delay_ms = 80;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A JPEG photo over 8 MiB, so that its original is two pieces; made once.
const Bytes& two_piece_photo() {
    static const Bytes photo = [] {
        std::uint32_t width = 2000;
        std::uint32_t height = 1500;
        for (;;) {
            Bytes bytes = jpeg_file(photo_like_image(width, height, 64), {}, 100);
            if (bytes.size() > vantro_core::pieces::kOriginalPieceBytes + (1u << 20)) return bytes;
            width = width * 5 / 4;
            height = height * 5 / 4;
        }
    }();
    return photo;
}

std::string hex(const std::vector<std::uint8_t>& bytes) { return fmt::format("{:02x}", fmt::join(bytes, "")); }

struct RunPlan {
    std::uint64_t seed = 0;
    bool kill_a = false;
    int kill_after_request = 0;
    int kill_delay_ms = 0;

    static RunPlan from_seed(std::uint64_t seed) {
        std::mt19937_64 random(seed);
        RunPlan plan{.seed = seed};
        plan.kill_a = std::uniform_int_distribution<int>(0, 1)(random) == 0;
        plan.kill_after_request = std::uniform_int_distribution<int>(1, max_request_before_kill)(random);
        plan.kill_delay_ms = std::uniform_int_distribution<int>(0, max_kill_delay_ms)(random);
        return plan;
    }
    std::string describe() const {
        return fmt::format("seed {}: kill {} {} ms after the fake's request {} (replay: VANTRO_CRASH_SEED={})", seed,
                           kill_a ? "A" : "B", kill_delay_ms, kill_after_request, seed);
    }
};

class PhotoCrash : public ::testing::Test {
protected:
    // One run on fresh files and a fresh fake; failures carry the plan.
    void run(const RunPlan& plan) {
        SCOPED_TRACE(plan.describe());
        killed_ = false;
        TempDir dir;
        FakeService fake;
        const auto set_up = set_up_driver_album(fake, dir.path(), VANTRO_SYNC_DRIVER_PATH, run_limit);
        ASSERT_TRUE(set_up.has_value());
        const DriverClient& a = set_up->a;
        const DriverClient& b = set_up->b;

        // A adds the photo, as the add-photos command will.
        const fs::path photo_path = dir / "photos" / "harbour.jpg";
        write_file(photo_path, two_piece_photo());
        ASSERT_TRUE(a.open().add_pending_file(set_up->album_a, photo_path).has_value());

        const std::size_t requests_before = fake.model().request_count();
        std::optional<DriverProcess> driver_a;
        std::optional<DriverProcess> driver_b;
        driver_a.emplace(VANTRO_SYNC_DRIVER_PATH, a.files(), fake.api_base_url());
        driver_b.emplace(VANTRO_SYNC_DRIVER_PATH, b.files(), fake.api_base_url());
        const auto deadline = std::chrono::steady_clock::now() + run_limit;
        const auto logs = [&] {
            std::string requests;
            for (const auto& r : fake.requests()) {
                const char* who = r.device == a.token ? "A" : r.device.empty() ? "-" : "B";
                requests += fmt::format("{} {} {} {} {}\n", r.number, who, r.method, r.path, r.status);
            }
            return fmt::format("--- requests (from {}):\n{}--- A's log:\n{}--- B's log:\n{}", requests_before + 1,
                               requests, tail_of_file(a.log()), tail_of_file(b.log()));
        };
        const auto still_running = [&] {
            for (auto* driver : {&*driver_a, &*driver_b}) {
                const auto code = driver->exited();
                EXPECT_FALSE(code.has_value()) << "a driver ended by itself with " << *code << "\n" << logs();
                if (code) return false;
            }
            return true;
        };

        // The kill: after the k-th request, plus the delay; then the same
        // client again on the same files. A photo that arrives first ends
        // the run with no kill, which the checks below still cover.
        std::optional<std::string> original;
        const auto arrived = [&] {
            const auto found = query_database(b.database(), "select payload_last_known_location from file_resolutions "
                                                            "where resolution = 'original' and status = 'healthy'");
            if (!found.empty()) original = found.front();
            return original.has_value();
        };
        const auto kill_point = [&] {
            return fake.model().request_count() >= requests_before + plan.kill_after_request;
        };
        while (!arrived()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the photo never reached B (" << fake.model().request_count() - requests_before << " requests)\n"
                << logs();
            ASSERT_TRUE(still_running());
            if (killed_) {
                std::this_thread::sleep_for(20ms);
            } else if (fake.wait_for(kill_point, 20ms)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(plan.kill_delay_ms));
                auto& victim = plan.kill_a ? driver_a : driver_b;
                victim->kill();
                victim.emplace(VANTRO_SYNC_DRIVER_PATH, plan.kill_a ? a.files() : b.files(), fake.api_base_url());
                killed_ = true;
            }
        }
        requests_taken_ = fake.model().request_count() - requests_before;
        EXPECT_EQ(driver_a->terminate(), 0) << logs();
        EXPECT_EQ(driver_b->terminate(), 0) << logs();

        EXPECT_TRUE(read_file(*original) == two_piece_photo()) << *original;
        for (const DriverClient* device : {&a, &b}) check_device(*device);
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        if (HasFailure()) ADD_FAILURE() << logs();
    }

    std::size_t requests_taken_ = 0;
    bool killed_ = false;

    // A sound database; every healthy copy matches its checksum; every file
    // in the device's folders is a recorded copy or awaits deletion.
    static void check_device(const DriverClient& device) {
        SCOPED_TRACE(device.root.string());
        EXPECT_EQ(query_database(device.database(), "pragma integrity_check"), std::vector<std::string>{"ok"});
        for (const auto& row : query_database(device.database(),
                                              "select lower(hex(checksum)) || '|' || size || '|' || "
                                              "payload_last_known_location from file_resolutions "
                                              "where status = 'healthy'")) {
            const auto first = row.find('|');
            const auto second = row.find('|', first + 1);
            const fs::path location = row.substr(second + 1);
            const auto bytes = read_file(location);
            const auto digest = vantro_core::checksum::checksum_bytes(bytes);
            EXPECT_EQ(hex({digest.bytes.begin(), digest.bytes.end()}), row.substr(0, first)) << location;
            EXPECT_EQ(std::to_string(bytes.size()), row.substr(first + 1, second - first - 1)) << location;
        }
        std::set<std::string> accounted;
        for (const auto& path : query_database(device.database(),
                                               "select payload_last_known_location from file_resolutions "
                                               "where payload_last_known_location is not null "
                                               "union select path from pending_deletions")) {
            accounted.insert(path);
        }
        for (const fs::path& folder : {device.app_storage(), device.downloads()}) {
            if (!fs::exists(folder)) continue;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (!entry.is_regular_file()) continue;
                EXPECT_TRUE(accounted.contains(entry.path().string()))
                    << entry.path() << " is neither a stored copy nor awaiting deletion";
            }
        }
        // Ticket URLs are logged without their query, which holds the signature.
        const auto log = read_file(device.log());
        EXPECT_EQ(std::string(log.begin(), log.end()).find("sig="), std::string::npos);
    }
};

std::vector<std::uint64_t> seeds() {
    if (const char* seed = std::getenv("VANTRO_CRASH_SEED")) return {std::stoull(seed)};
    int runs = default_runs;
    if (const char* wanted = std::getenv("VANTRO_CRASH_RUNS")) runs = std::stoi(wanted);
    std::vector<std::uint64_t> out;
    for (int i = 1; i <= runs; ++i) out.push_back(static_cast<std::uint64_t>(i));
    return out;
}

// A kill lands anywhere, so the client started again may be stopped before
// it has even reached its main loop; it must still end cleanly, not die of
// the signal.
TEST_F(PhotoCrash, ADriverStoppedAsItStartsStillStopsCleanly) {
    TempDir dir;
    FakeService fake;
    const auto set_up = set_up_driver_album(fake, dir.path(), VANTRO_SYNC_DRIVER_PATH, run_limit);
    ASSERT_TRUE(set_up.has_value());
    for (int i = 0; i < 5; ++i) {
        DriverProcess driver(VANTRO_SYNC_DRIVER_PATH, set_up->a.files(), fake.api_base_url());
        EXPECT_EQ(driver.terminate(), 0) << "stop " << i;
    }
}

// The runs share one test: each is a few seconds of two processes, and the
// first failure ends the loop with its seed in the message.
TEST_F(PhotoCrash, APhotoArrivesWholeWhicheverClientIsKilledWhereverOnTheWay) {
    ASSERT_GT(two_piece_photo().size(), vantro_core::pieces::kOriginalPieceBytes);
    for (const std::uint64_t seed : seeds()) {
        const auto started = std::chrono::steady_clock::now();
        const RunPlan plan = RunPlan::from_seed(seed);
        run(plan);
        std::printf("[ crash run ] %s: %s, %zu requests, %.1f s\n", plan.describe().c_str(),
                    killed_ ? "killed" : "the photo came before the kill", requests_taken_,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace vantro_test
