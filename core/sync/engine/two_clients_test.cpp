// Two real clients, each a sync engine on its own database, exchanging an
// album's journal through one fake service: what one device writes, the
// other shows.
#include "core/sync/engine/engine.hpp"

#include "core/crypto/album_secret.hpp"
#include "core/db/schema/db.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/thread_count.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantro_core {
namespace {

using namespace std::chrono_literals;
using vantro_test::db::rows;

// One device: its database, its client, its engine once started.
struct Device {
    vantro_test::TempDir dir;
    db::front_dao::Dao dao;
    client::Client client;
    std::string token;
    std::optional<SyncEngine> engine;

    explicit Device(const vantro_test::FakeService& fake)
        : dao(db::front_dao::Dao::open(dir.path() / "vantro.db", std::make_shared<vantro_test::RecordingEventSink>(),
                                       dir.path() / "app_storage")
                  .value()),
          client(fake.api_base_url(), db::get_device_access_token(dao.conn)),
          token(fmt::format("{:02x}", fmt::join(db::get_device_access_token(dao.conn), ""))) {
        // Poll every second, so a change reaches the other device quickly.
        vantro_test::db::exec(dao.conn, "update config set poll_server_interval = 1");
    }

    void sign_in(vantro_test::FakeService& fake, std::int64_t user, std::int64_t master_group,
                 const crypto::AlbumSecret& master_secret) {
        fake.model().bind_device(token, user);
        auto registered = dao.register_device(master_group, master_secret, "someone@example.org", user);
        ASSERT_TRUE(registered.has_value()) << registered.error().text;
    }

    void start(vantro_test::Spawner& spawner) {
        auto started = start_sync(dao, client, spawner.fn());
        ASSERT_TRUE(started.has_value());
        engine.emplace(std::move(*started));
    }

    std::string caption_of_group(std::int64_t web_id) const {
        const auto found = rows(dao.conn, fmt::format("select caption from albums where web_id = {}", web_id));
        return found.empty() ? std::string("<none>") : found.front();
    }

    std::optional<std::int64_t> web_id(AlbumId album) const {
        const auto found = rows(dao.conn, fmt::format("select web_id from albums where id = {} and web_id is not null", album));
        if (found.empty()) return std::nullopt;
        return std::stoll(found.front());
    }

    // Every journal index of the group's album with the command stored at it,
    // once nothing is left to push or read; empty before.
    std::vector<std::string> settled_journal(std::int64_t web_id) const {
        const auto open = rows(dao.conn, fmt::format("select count(*) from journal_entries je join albums a on "
                                                     "a.id = je.album_id where a.web_id = {} and (je.journal_index "
                                                     "is null or je.content is null)",
                                                     web_id));
        if (open.front() != "0") return {};
        std::vector<std::string> out;
        for (const auto& row : rows(dao.conn, fmt::format("select je.journal_index || '|' || je.content from "
                                                          "journal_entries je join albums a on a.id = je.album_id "
                                                          "where a.web_id = {} order by je.journal_index",
                                                          web_id))) {
            const auto bar = row.find('|');
            out.push_back(row.substr(0, bar) + " " +
                          nlohmann::json::parse(row.substr(bar + 1)).at("command").dump());
        }
        return out;
    }
};

bool storage_signature_logged(const vantro_test::LogCapture& log) {
    for (const auto& line : log.lines()) {
        if (line.message.find("sig=") != std::string::npos) return true;
    }
    return false;
}

struct TwoClients : ::testing::Test {
    vantro_test::NoThreadLeftBehind no_leftovers;
    vantro_test::LogCapture log;
    vantro_test::FakeService fake;
    vantro_test::Spawner spawner;
    Device a{fake};
    Device b{fake};

    // The clients change their databases after their last request, so the
    // fake's own wake-ups are not enough: look every few milliseconds.
    static bool wait_until(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    void TearDown() override {
        a.engine.reset();
        b.engine.reset();
        EXPECT_EQ(fake.violations(), std::vector<std::string>{});
        EXPECT_FALSE(storage_signature_logged(log));
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.level, vantro_core::log::Level::Info) << line.target << ": " << line.message;
        }
    }
};

// Two devices of one user share the master album: B learns of A's new album
// from the JoinAlbum that A pushed to the master journal, joins it and shows
// its title.
TEST_F(TwoClients, ASecondDeviceOfTheUserJoinsTheAlbumThroughTheMasterJournal) {
    const auto user = fake.model().add_user("one@example.org");
    const auto master_secret = crypto::AlbumSecret::random();
    a.sign_in(fake, user.user_id, user.master_group_id, master_secret);
    b.sign_in(fake, user.user_id, user.master_group_id, master_secret);
    const AlbumId trip = a.dao.create_album("Trip to the coast", std::nullopt).value();
    a.start(spawner);
    b.start(spawner);

    std::optional<std::int64_t> group;
    ASSERT_TRUE(wait_until([&] { return (group = a.web_id(trip)).has_value(); }));
    ASSERT_TRUE(wait_until([&] { return b.caption_of_group(*group) == "Trip to the coast"; }))
        << b.caption_of_group(*group);
    ASSERT_TRUE(wait_until([&] { return !b.settled_journal(*group).empty(); }));
    EXPECT_EQ(b.settled_journal(*group), a.settled_journal(*group));
}

// Two users in one album: a title change on either side reaches the other,
// and both databases end with the same commands at the same indexes.
TEST_F(TwoClients, ATitleChangeOnEitherSideReachesTheOther) {
    const auto user_a = fake.model().add_user("a@example.org");
    const auto user_b = fake.model().add_user("b@example.org");
    a.sign_in(fake, user_a.user_id, user_a.master_group_id, crypto::AlbumSecret::random());
    b.sign_in(fake, user_b.user_id, user_b.master_group_id, crypto::AlbumSecret::random());
    const AlbumId trip = a.dao.create_album("Trip", std::nullopt).value();
    a.start(spawner);
    std::optional<std::int64_t> group;
    ASSERT_TRUE(wait_until([&] { return (group = a.web_id(trip)).has_value(); }));

    // What an accepted invitation would do: the service adds B's user, B
    // records the album with A's secret under a provisional caption.
    fake.model().add_member(*group, user_b.user_id);
    const auto secret = a.dao.get_album(trip).value().value().secret;
    const AlbumId b_trip = b.dao.join_album("Shared album", *group, secret, false, false).value();
    b.start(spawner);
    ASSERT_TRUE(wait_until([&] { return b.caption_of_group(*group) == "Trip"; })) << b.caption_of_group(*group);

    ASSERT_TRUE(a.dao.save_album_settings(trip, {.title = "Trip 2026", .cover = {}, .nickname = {}}).has_value());
    ASSERT_TRUE(wait_until([&] { return b.caption_of_group(*group) == "Trip 2026"; })) << b.caption_of_group(*group);

    ASSERT_TRUE(b.dao.save_album_settings(b_trip, {.title = "Trip", .cover = {}, .nickname = {}}).has_value());
    ASSERT_TRUE(wait_until([&] { return a.caption_of_group(*group) == "Trip"; })) << a.caption_of_group(*group);

    ASSERT_TRUE(wait_until([&] {
        const auto journal = a.settled_journal(*group);
        return !journal.empty() && journal == b.settled_journal(*group);
    })) << fmt::format("A: {}\nB: {}", a.settled_journal(*group), b.settled_journal(*group));
    EXPECT_EQ(fake.model().journal(*group).size(), a.settled_journal(*group).size());
}

}  // namespace
}  // namespace vantro_core
