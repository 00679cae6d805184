// The album's invitation lock: it holds up invitations of its own album in
// its own database, and nothing else.
#include "core/invitations/album_lock.hpp"

#include "core/invitations/create_invitation.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace album_lock_test {
namespace {

using namespace std::chrono_literals;
using vantro_core::AlbumId;
using vantro_core::share::AlbumInvitationLock;
using vantro_core::share::invite_to_album;

struct AlbumInvitationLocks : vantro_test::sync::StepFixture, ::testing::Test {};

// The futures below are declared after the lock, so they are destroyed first, and a future from
// std::async waits for its thread when destroyed. A thread still waiting for the held lock would
// then hang the test rather than fail it.
TEST_F(AlbumInvitationLocks, AHeldLockHoldsUpOnlyItsOwnAlbumOfItsOwnDatabase) {
    sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    const AlbumId other = dao.create_album("Other", std::nullopt).value();
    vantro_test::sync::StepFixture elsewhere;
    elsewhere.sign_in_with_fake();
    const AlbumId same_id_elsewhere = elsewhere.dao.create_album("Trip", std::nullopt).value();
    // Equal ids are the point of the second fixture: a lock keyed by album id alone would make the
    // two databases block each other, and with different ids the test could not tell.
    ASSERT_EQ(same_id_elsewhere, trip);

    std::optional<AlbumInvitationLock> held;
    // The optional lets the test release the lock midway with reset().
    held.emplace(dao.conn, trip);
    auto of_other = std::async(std::launch::async, [&] { return invite_to_album(dao, client, other); });
    auto of_elsewhere = std::async(std::launch::async, [&] {
        return invite_to_album(elsewhere.dao, elsewhere.client, same_id_elsewhere);
    });
    ASSERT_EQ(of_other.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(of_elsewhere.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(of_other.get().has_value());
    EXPECT_TRUE(of_elsewhere.get().has_value());

    auto of_trip = std::async(std::launch::async, [&] { return invite_to_album(dao, client, trip); });
    // Still waiting after 200 ms means that the call is stopped at the lock, and the unchanged
    // request count below shows that it stopped before sending anything.
    EXPECT_EQ(of_trip.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(fake.count("invitation/create"), 1u);  // the other album's only
    held.reset();
    ASSERT_EQ(of_trip.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(of_trip.get().has_value());
    EXPECT_TRUE(dao.get_album(trip).value()->web_id.has_value());
    EXPECT_EQ(AlbumInvitationLock::locks_in_use(), 0u);
}

// Covers a failure after the request was sent and one before it. The last call would hang if
// either had left the trip album's lock held.
TEST_F(AlbumInvitationLocks, AFailedInvitationReleasesTheLock) {
    sign_in_with_fake();
    const AlbumId trip = dao.create_album("Trip", std::nullopt).value();
    fake.script(vantro_test::Rule::post("invitation/create").respond(vantro_test::Reply::json(500, "down")));
    EXPECT_FALSE(invite_to_album(dao, client, trip).has_value());
    // No album has this id, so the call takes the lock, finds nothing to read and returns without
    // a request.
    EXPECT_FALSE(invite_to_album(dao, client, 4242).has_value());
    EXPECT_EQ(AlbumInvitationLock::locks_in_use(), 0u);
    EXPECT_TRUE(invite_to_album(dao, client, trip).has_value());
}

}  // namespace
}  // namespace album_lock_test
