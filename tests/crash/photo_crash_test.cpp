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
#include "core/crypto/album_secret.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/db.hpp"
#include "core/pieces/pieces.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/driver_process.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/temp_dir.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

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
using vantro_core::AlbumId;
using vantro_core::db::front_dao::Dao;
using vantro_test::db::rows;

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

// One client's files; the driver runs on them.
struct Device {
    fs::path root;
    fs::path database() const { return root / "vantro.db"; }
    fs::path app_storage() const { return root / "app_storage"; }
    fs::path downloads() const { return root / "downloads"; }
    fs::path log() const { return root / "driver.log"; }
    DriverProcess::Files files() const { return {database(), app_storage(), log()}; }

    // A fresh database with the device signed in as `user`, polling every
    // second and downloading into its own folder. The Dao is closed when it
    // goes, before any driver opens the file.
    Dao open() const {
        fs::create_directories(root);
        auto dao = Dao::open(database(), std::make_shared<RecordingEventSink>(), app_storage());
        EXPECT_TRUE(dao.has_value());
        return std::move(*dao);
    }
    // Answers the device token as the fake knows it (64 hex digits).
    std::string sign_in(FakeService& fake, std::int64_t user, std::int64_t master_group) const {
        const Dao dao = open();
        db::exec(dao.conn, fmt::format("update config set poll_server_interval = 1, local_storage_root = '{}'",
                                       downloads().string()));
        const std::string token = hex(vantro_core::db::get_device_access_token(dao.conn));
        fake.model().bind_device(token, user);
        auto registered = dao.register_device(master_group, vantro_core::crypto::AlbumSecret::random(),
                                              fmt::format("{}@example.org", user), user);
        EXPECT_TRUE(registered.has_value()) << registered.error().text;
        return token;
    }
};

// Reads a database that a driver may be writing meanwhile (WAL: a reader
// neither blocks nor is blocked for long).
std::vector<std::string> query(const fs::path& database, std::string_view sql) {
    auto connection = vantro_core::db::SharedConnection::open(database);
    EXPECT_TRUE(connection.has_value());
    if (!connection) return {};
    return rows(*connection, sql);
}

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
        const Device a{dir / "a"};
        const Device b{dir / "b"};
        const auto user_a = fake.model().add_user("a@example.org");
        const auto user_b = fake.model().add_user("b@example.org");
        const std::string device_a = a.sign_in(fake, user_a.user_id, user_a.master_group_id);
        (void)b.sign_in(fake, user_b.user_id, user_b.master_group_id);
        if (HasFatalFailure()) return;

        // A creates the album and puts it online, as the program would.
        AlbumId album{};
        {
            const Dao dao = a.open();
            auto created = dao.create_album("Crash", std::nullopt);
            ASSERT_TRUE(created.has_value());
            album = *created;
        }
        std::int64_t group = 0;
        {
            DriverProcess driver(VANTRO_SYNC_DRIVER_PATH, a.files(), fake.api_base_url());
            const auto deadline = std::chrono::steady_clock::now() + run_limit;
            std::vector<std::string> web_id;
            while ((web_id = query(a.database(), fmt::format("select web_id from albums where id = {} and web_id "
                                                             "is not null",
                                                             album)))
                       .empty()) {
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_of_file(a.log());
                ASSERT_FALSE(driver.exited().has_value()) << tail_of_file(a.log());
                std::this_thread::sleep_for(20ms);
            }
            group = std::stoll(web_id.front());
            ASSERT_EQ(driver.terminate(), 0) << tail_of_file(a.log());
        }

        // B joins with A's secret, as an accepted invitation would; A adds the photo.
        fake.model().add_member(group, user_b.user_id);
        const fs::path photo_path = dir / "photos" / "harbour.jpg";
        write_file(photo_path, two_piece_photo());
        {
            const Dao dao_a = a.open();
            const auto secret = dao_a.get_album(album).value().value().secret;
            ASSERT_TRUE(dao_a.add_pending_file(album, photo_path).has_value());
            const Dao dao_b = b.open();
            ASSERT_TRUE(dao_b.join_album("Shared album", group, secret, false, false).has_value());
        }

        const std::size_t requests_before = fake.model().request_count();
        std::optional<DriverProcess> driver_a;
        std::optional<DriverProcess> driver_b;
        driver_a.emplace(VANTRO_SYNC_DRIVER_PATH, a.files(), fake.api_base_url());
        driver_b.emplace(VANTRO_SYNC_DRIVER_PATH, b.files(), fake.api_base_url());
        const auto deadline = std::chrono::steady_clock::now() + run_limit;
        const auto logs = [&] {
            std::string requests;
            for (const auto& r : fake.requests()) {
                const char* who = r.device == device_a ? "A" : r.device.empty() ? "-" : "B";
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
        bool killed = false;
        std::optional<std::string> original;
        const auto arrived = [&] {
            const auto found = query(b.database(), "select payload_last_known_location from file_resolutions "
                                                   "where resolution = 'original' and status = 'healthy'");
            if (!found.empty()) original = found.front();
            return original.has_value();
        };
        while (!killed && !arrived()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << logs();
            ASSERT_TRUE(still_running());
            if (fake.model().request_count() >= requests_before + plan.kill_after_request) {
                std::this_thread::sleep_for(std::chrono::milliseconds(plan.kill_delay_ms));
                auto& victim = plan.kill_a ? driver_a : driver_b;
                victim->kill();
                victim.emplace(VANTRO_SYNC_DRIVER_PATH, plan.kill_a ? a.files() : b.files(), fake.api_base_url());
                killed = true;
                killed_ = true;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
        while (!arrived()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the photo never reached B (" << fake.model().request_count() - requests_before
                << " requests)\n"
                << logs();
            ASSERT_TRUE(still_running());
            std::this_thread::sleep_for(20ms);
        }
        requests_taken_ = fake.model().request_count() - requests_before;
        EXPECT_EQ(driver_a->terminate(), 0) << logs();
        EXPECT_EQ(driver_b->terminate(), 0) << logs();

        EXPECT_TRUE(read_file(*original) == two_piece_photo()) << *original;
        for (const Device* device : {&a, &b}) check_device(*device);
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        if (HasFailure()) ADD_FAILURE() << logs();
    }

    std::size_t requests_taken_ = 0;
    bool killed_ = false;

    // A sound database; every healthy copy matches its checksum; every file
    // in the device's folders is a recorded copy or awaits deletion.
    static void check_device(const Device& device) {
        SCOPED_TRACE(device.root.string());
        EXPECT_EQ(query(device.database(), "pragma integrity_check"), std::vector<std::string>{"ok"});
        for (const auto& row : query(device.database(), "select payload_last_known_location || '|' || "
                                                        "lower(hex(checksum)) from file_resolutions where status = "
                                                        "'healthy'")) {
            const auto bar = row.rfind('|');
            const fs::path location = row.substr(0, bar);
            const auto bytes = read_file(location);
            const auto digest = vantro_core::checksum::checksum_bytes(bytes);
            EXPECT_EQ(hex({digest.bytes.begin(), digest.bytes.end()}), row.substr(bar + 1)) << location;
        }
        std::set<std::string> accounted;
        for (const auto& path : query(device.database(), "select payload_last_known_location from file_resolutions "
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
