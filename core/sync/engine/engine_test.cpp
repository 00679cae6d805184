#include "core/sync/engine/engine.hpp"

#include "core/db/schema/db.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/stored_copy_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/thread_count.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vantro_core {
namespace {

using namespace std::chrono_literals;
using vantro_test::NoThreadLeftBehind;
using vantro_test::Spawner;
using vantro_test::db::DaoFixture;

int threads_named(std::string_view name) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        if (line == name) ++n;
    }
    return n;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::chrono::milliseconds time_of(const std::function<void()>& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// The steps of these tests run on the engine's thread and report through these.
std::atomic<int> step_runs{0};
std::atomic<int> failed_requests{0};

sync::StepResult fail_with_server_error(sync::StepContext&) {
    ++step_runs;
    return std::unexpected(sync::PassError(client::ClientError::server_error("boom")));
}

sync::StepResult report_held_nothing(sync::StepContext& context) {
    ++step_runs;
    auto answer = context.client.post_json("blob/report-held-files", {{"content_fingerprints", nlohmann::json::array()}});
    if (!answer) {
        ++failed_requests;
        return std::unexpected(sync::PassError(answer.error()));
    }
    return true;
}

constexpr std::array<sync::Step, 1> failing_steps{{{"failing", &fail_with_server_error}}};
constexpr std::array<sync::Step, 1> request_steps{{{"report_held_files", &report_held_nothing}}};

struct EngineFixture : DaoFixture {
    vantro_test::FakeService fake;
    client::Client client{fake.api_base_url(), std::vector<std::uint8_t>(32, 7)};
    Spawner spawner;

    void SetUpSteps() {
        step_runs = 0;
        failed_requests = 0;
    }
};

TEST(SyncEngine, StartsANamedThreadAndHandsOverThePollingTaskOnce) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    f.SetUpSteps();
    auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(threads_named("vantro-sync"), 1);
    EXPECT_EQ(f.spawner.handed_over, 1);
    EXPECT_TRUE(eventually([] { return step_runs > 0; }));
    engine->stop();
    // A joined thread can still be listed for a moment while the kernel
    // finishes its exit.
    EXPECT_TRUE(eventually([] { return threads_named("vantro-sync") == 0; }, 1s));
    EXPECT_EQ(f.spawner.handed_over, 1);
}

TEST(SyncEngine, StopDuringAPauseReturnsAtOnce) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    f.SetUpSteps();
    auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(engine.has_value());
    ASSERT_TRUE(eventually([] { return step_runs > 0; }));
    std::this_thread::sleep_for(50ms);  // well inside the 5000 ms pause after the error
    // Far below the pause; the bound leaves room for a loaded machine.
    EXPECT_LT(time_of([&] { engine->stop(); }), 1000ms);
    EXPECT_EQ(step_runs, 1);
}

TEST(SyncEngine, StopEndsARequestThatTheServiceLeavesHanging) {
    NoThreadLeftBehind no_leftovers;
    {
        EngineFixture f;
        f.SetUpSteps();
        f.fake.script(vantro_test::Rule::post("blob/report-held-files").always().delay(60s));
        auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = request_steps});
        ASSERT_TRUE(engine.has_value());
        ASSERT_TRUE(f.fake.wait_for([&] { return f.fake.count("blob/report-held-files") > 0; }, 5s));
        std::this_thread::sleep_for(50ms);
        // The transfer's progress callback sees the stop within a second.
        EXPECT_LT(time_of([&] { engine->stop(); }), 1500ms);
        // The step saw a failed request and ended the pass with it.
        EXPECT_EQ(failed_requests, 1);
        EXPECT_EQ(step_runs, 1);
        // The caller's copy of the Client shares the pool but not the stop.
        f.fake.script(vantro_test::Rule::post("notifications/user").respond(vantro_test::Reply::no_content()));
        auto after = f.client.post_json("notifications/user", {{"since", 0}});
        ASSERT_TRUE(after.has_value()) << after.error().debug_text();
        EXPECT_TRUE(after->is_null());
        f.fake.stop();
    }
}

TEST(SyncEngine, HandleGoingAwayStopsTheEngine) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    f.SetUpSteps();
    {
        auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
        ASSERT_TRUE(engine.has_value());
        ASSERT_TRUE(eventually([] { return step_runs > 0; }));
    }
    // A joined thread can still be listed for a moment while the kernel
    // finishes its exit.
    EXPECT_TRUE(eventually([] { return threads_named("vantro-sync") == 0; }, 1s));
}

TEST(SyncEngine, StopDoesNotWaitForAPollingTaskThatWasDroppedUnrun) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    f.SetUpSteps();
    int handed_over = 0;
    auto engine = start_sync(f.dao, f.client, [&](PollingTask) { ++handed_over; },
                             {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ(handed_over, 1);
    EXPECT_LT(time_of([&] { engine->stop(); }), 1000ms);
}

TEST(SyncEngine, StopWaitsForAKeptPollingTaskUntilItHasRun) {
    EngineFixture f;
    f.SetUpSteps();
    std::optional<PollingTask> kept;
    auto engine = start_sync(f.dao, f.client, [&](PollingTask t) { kept.emplace(std::move(t)); },
                             {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(engine.has_value());
    std::thread stopper([&] { engine->stop(); });
    // The stop waits for the task; running it now lets the stop finish.
    std::this_thread::sleep_for(20ms);
    (*kept)();
    stopper.join();
    kept.reset();
}

// The polling task runs beside the loop with its own database handle and
// Client, and stops with the engine: out of its wait for the next tick (10 s
// away here) and out of a request that the service leaves hanging.
TEST(SyncEngine, ThePollingTaskPollsUntilTheEngineStops) {
    NoThreadLeftBehind no_leftovers;
    struct Case {
        std::string name;
        bool hang;
    };
    for (const Case& c : {Case{"waiting for the tick", false}, Case{"in a hanging request", true}}) {
        SCOPED_TRACE(c.name);
        EngineFixture f;
        vantro_test::LogCapture log;
        f.SetUpSteps();
        vantro_test::db::exec(f.dao.conn, "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) "
                                          "values (1, 'one', 0, 100, 3, 'filesystem')");
        const nlohmann::json news = {
            {"next_query_since", 9},
            {"to_be_continued", false},
            {"groups", {{"100", {{"journal_entry_count", 1}, {"online", nlohmann::json::array()},
                                 {"recently_requested_files", nlohmann::json::array()}}}}}};
        f.fake.script(vantro_test::Rule::post("notifications/user").respond(vantro_test::Reply::json(200, news)));
        if (c.hang) f.fake.script(vantro_test::Rule::post("notifications/user").always().delay(60s));
        f.fake.script(vantro_test::Rule::post("notifications/user").always().respond(vantro_test::Reply::no_content()));

        auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
        ASSERT_TRUE(engine.has_value());
        // At the start, then at once for the tick due at the start.
        ASSERT_TRUE(f.fake.wait_for([&] { return f.fake.count("notifications/user") >= 2; }, 5s));
        std::this_thread::sleep_for(50ms);
        EXPECT_LT(time_of([&] { engine->stop(); }), 1500ms);

        const auto requests = f.fake.requests("notifications/user");
        ASSERT_EQ(requests.size(), 2u);
        // The first answer was recorded before the second request left.
        EXPECT_EQ(nlohmann::json::parse(requests[1].body), (nlohmann::json{{"since", 9}}));
        EXPECT_EQ(vantro_test::db::value(f.dao.conn, "select journal_index, status from journal_entries where album_id = 1"),
                  "0|leeched");
        // A request ended by the stop is no failure of the service.
        EXPECT_THAT(log.messages("vantro_core::sync::poll_server"),
                    ::testing::Not(::testing::Contains("Poll server : some err with the query")));
        f.fake.stop();
    }
}

// The network came back: the polling task, waiting for a tick an hour away,
// polls at once. (Without the call the third request would leave in an hour.)
TEST(SyncEngine, PollNowEndsThePollingTasksWait) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    f.SetUpSteps();
    vantro_test::db::exec(f.dao.conn, "update config set poll_server_interval = 3600;"
                                      "insert into albums (id, caption, last_opened, web_id, sync_cursor, mode) "
                                      "values (1, 'one', 0, 100, 3, 'filesystem')");
    f.fake.script(vantro_test::Rule::post("notifications/user").always().respond(vantro_test::Reply::no_content()));

    auto engine = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(engine.has_value());
    // At the start, then at once for the tick due at the start.
    ASSERT_TRUE(f.fake.wait_for([&] { return f.fake.count("notifications/user") >= 2; }, 30s));

    engine->poll_now();
    EXPECT_TRUE(f.fake.wait_for([&] { return f.fake.count("notifications/user") >= 3; }, 30s));
    engine->poll_now();
    EXPECT_TRUE(f.fake.wait_for([&] { return f.fake.count("notifications/user") >= 4; }, 30s));

    engine->stop();
    engine->poll_now();  // stopped: nothing
    f.fake.stop();
}

TEST(SyncEngine, OneEnginePerDatabase) {
    NoThreadLeftBehind no_leftovers;
    EngineFixture f;
    DaoFixture other;
    f.SetUpSteps();
    auto first = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(first.has_value());

    auto second = start_sync(f.dao.clone(), f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), StartSyncError::EngineRunning);
    EXPECT_EQ(to_text(second.error()), "A sync engine is already running on this database");
    EXPECT_EQ(f.spawner.handed_over, 1);  // a refused start hands nothing over

    // Another database runs its own engine beside the first.
    auto beside = start_sync(other.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    ASSERT_TRUE(beside.has_value());
    EXPECT_EQ(threads_named("vantro-sync"), 2);

    first->stop();
    auto again = start_sync(f.dao, f.client, f.spawner.fn(), {.clock = nullptr, .steps = failing_steps});
    EXPECT_TRUE(again.has_value());
}

sync::StepResult poll_once_idle(sync::StepContext& context) {
    ++step_runs;
    auto answer = context.client.post_json("notifications/user", {{"since", 0}});
    if (!answer) return std::unexpected(sync::PassError(answer.error()));
    return false;
}
constexpr std::array<sync::Step, 1> polling_steps{{{"poll", &poll_once_idle}}};

TEST(SyncEngine, TwoEnginesOnTwoDatabasesShareOneServiceEachWithItsOwnToken) {
    NoThreadLeftBehind no_leftovers;
    vantro_test::FakeService fake;
    fake.script(vantro_test::Rule::post("notifications/user").always().respond(vantro_test::Reply::no_content()));
    DaoFixture a, b;
    const client::Client client_a{fake.api_base_url(), std::vector<std::uint8_t>(32, 0xaa)};
    const client::Client client_b{fake.api_base_url(), std::vector<std::uint8_t>(32, 0xbb)};
    Spawner spawner;
    step_runs = 0;
    auto engine_a = start_sync(a.dao, client_a, spawner.fn(), {.clock = nullptr, .steps = polling_steps});
    auto engine_b = start_sync(b.dao, client_b, spawner.fn(), {.clock = nullptr, .steps = polling_steps});
    ASSERT_TRUE(engine_a.has_value());
    ASSERT_TRUE(engine_b.has_value());
    const std::string token_a(64, 'a'), token_b(64, 'b');
    auto requests_of = [&](const std::string& device) {
        std::size_t n = 0;
        for (const auto& r : fake.requests("notifications/user")) n += r.device == device ? 1 : 0;
        return n;
    };
    // Each engine idles in 500 ms pauses between its requests.
    EXPECT_TRUE(fake.wait_for([&] { return requests_of(token_a) >= 2 && requests_of(token_b) >= 2; }, 5s));
    engine_a->stop();
    engine_b->stop();
    EXPECT_EQ(requests_of(token_a) + requests_of(token_b), fake.count("notifications/user"));
    EXPECT_EQ(spawner.handed_over, 2);
    EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

// The real steps on two databases at once: each engine prepares the photo
// added to its own database, writes the thumbnail into its own app storage
// folder and talks to the service with its own device token only.
TEST(SyncEngine, TwoEnginesPrepareTheirOwnPhotosIntoTheirOwnFolders) {
    NoThreadLeftBehind no_leftovers;
    vantro_test::FakeService fake;
    using Photo = vantro_test::db::StoredCopyFixture;
    struct Side {
        vantro_test::TempDir dir;
        std::filesystem::path storage = dir.path() / "app_storage";
        db::front_dao::Dao dao =
            db::front_dao::Dao::open(dir.path() / "vantro.db", std::make_shared<vantro_test::RecordingEventSink>(), storage)
                .value();
    };
    Side sides[2];
    Spawner spawner;
    std::vector<client::Client> clients;
    std::vector<std::string> tokens;
    for (int i = 0; i < 2; ++i) {
        Side& side = sides[i];
        const AlbumId album = side.dao.create_album("Trip", std::nullopt).value();
        const auto photo = side.dir.path() / "photos" / "IMG_1.jpg";
        std::filesystem::create_directories(photo.parent_path());
        Photo::write(photo, Photo::photo(i + 1));
        ASSERT_TRUE(side.dao.add_pending_file(album, photo).has_value());
        const auto token = db::get_device_access_token(side.dao.conn);
        clients.emplace_back(fake.api_base_url(), token);
        tokens.push_back(fmt::format("{:02x}", fmt::join(token, "")));
    }
    std::vector<SyncEngine> engines;
    for (int i = 0; i < 2; ++i) {
        auto engine = start_sync(sides[i].dao, clients[static_cast<std::size_t>(i)], spawner.fn());
        ASSERT_TRUE(engine.has_value());
        engines.push_back(std::move(*engine));
    }
    auto thumbnails = [](const Side& side) {
        return vantro_test::db::rows(side.dao.conn,
                                     "select payload_last_known_location from file_resolutions where resolution = "
                                     "'thumbnail' and status = 'healthy'");
    };
    EXPECT_TRUE(eventually([&] { return thumbnails(sides[0]).size() == 1 && thumbnails(sides[1]).size() == 1; }, 10s));
    for (auto& engine : engines) engine.stop();

    for (const Side& side : sides) {
        const auto found = thumbnails(side);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(std::filesystem::path(found.front()).parent_path(), side.storage);
        EXPECT_TRUE(std::filesystem::exists(found.front()));
    }
    for (const auto& request : fake.requests()) {
        EXPECT_TRUE(request.device == tokens[0] || request.device == tokens[1]) << request.device;
    }
    EXPECT_EQ(fake.violations(), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantro_core
