// Two real clients, each a sync engine on its own database, exchanging an
// album's journal through one fake service: what one device writes, the
// other shows.
#include "core/crypto/album_secret.hpp"
#include "core/sync/engine/engine.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/spawner.hpp"
#include "tests/support/sync_device.hpp"
#include "tests/support/thread_count.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <vector>

namespace vantro_core {
namespace {

using vantro_test::storage_signature_logged;
using vantro_test::wait_until;

struct TwoClients : ::testing::Test {
    vantro_test::NoThreadLeftBehind no_leftovers;
    vantro_test::LogCapture log;
    vantro_test::FakeService fake;
    vantro_test::Spawner spawner;
    vantro_test::SyncDevice a{fake};
    vantro_test::SyncDevice b{fake};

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
