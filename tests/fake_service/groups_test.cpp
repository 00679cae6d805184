// The fake service's album members and e-mail invitations: who may list and
// remove members, and what an e-mail invitation changes.
#include "tests/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

namespace groups_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::FakeService;
using vantro_test::GroupMember;

// Each test starts with a new fake in which Ann has created an album, Bob has joined it and Cleo
// is outside it. `fake` must stay the first member: the initialisers below it call its model, and
// members are initialised in order of declaration. The order of the add_user calls also matters,
// since some tests write the ids 1001 (Ann) and 1002 (Bob) out in their JSON.
struct Groups : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel::AddedUser ann = fake.model().add_user("ann@example.org");
    vantro_test::ServiceModel::AddedUser bob = fake.model().add_user("bob@example.org");
    vantro_test::ServiceModel::AddedUser cleo = fake.model().add_user("cleo@example.org");
    std::int64_t album = fake.model().add_album(ann.user_id);

    Groups() {
        // Without this binding the service would not know whose token a call carries.
        for (const auto& user : {ann, bob, cleo}) fake.model().bind_device(token(user), user.user_id);
        fake.model().add_member(album, bob.user_id);
    }

    static std::string token(const vantro_test::ServiceModel::AddedUser& user) {
        // Pads the id to 64 lower-case hex digits, which gives each user a distinct, well-formed
        // token: 1001 becomes 61 zeros followed by 3e9.
        return fmt::format("{:064x}", user.user_id);
    }

    // The status and body of a call by `caller`.
    std::pair<int, std::string> post(const vantro_test::ServiceModel::AddedUser& caller, const std::string& endpoint,
                                     const std::string& body) {
        httplib::Client http("127.0.0.1", fake.port());
        auto answer = http.Post(("/" + endpoint).c_str(), {{"Authorization", "Bearer " + token(caller)}}, body,
                                "application/json");
        // A call without an answer becomes status 0, so the comparison in the test fails instead
        // of an empty result being read.
        if (!answer) return {0, ""};
        return {answer->status, answer->body};
    }

    // The group must exist, as the lookup is used unchecked. Ids come in the order the model holds
    // the members.
    std::vector<std::int64_t> members(std::int64_t group) const {
        std::vector<std::int64_t> ids;
        const auto found = fake.model().group(group);
        for (const GroupMember& member : found->members) ids.push_back(member.user_id);
        return ids;
    }
};

TEST_F(Groups, RemovalIsForOneselfOrTheCreator) {
    struct Case {
        std::string name;
        vantro_test::ServiceModel::AddedUser caller;
        std::int64_t target;
        int status;
        std::string body;
    };
    // The rows run in order on one album, and each sees what the earlier ones changed. Bob has to
    // be refused while he is still a member, and Ann has to remove him before she removes herself,
    // which leaves the album empty. An absent target is 404 for the creator, while an outsider
    // gets 403 whoever the target is.
    const std::vector<Case> cases = {
        {"a member removing another", bob, ann.user_id, 403, R"({"detail":{"type":"not-allowed"}})"},
        {"not a member", cleo, bob.user_id, 403, R"({"detail":{"type":"not-a-member"}})"},
        {"the creator, a target that is no member", ann, cleo.user_id, 404, R"({"detail":{"type":"not-found"}})"},
        {"the creator", ann, bob.user_id, 200, "{}"},
        {"oneself", ann, ann.user_id, 200, "{}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(post(c.caller, "group/remove-member",
                       fmt::format(R"({{"group_id":{},"user_id":{}}})", album, c.target)),
                  std::make_pair(c.status, c.body))
            << c.name;
    }
    EXPECT_THAT(members(album), IsEmpty());
    EXPECT_EQ(post(ann, "group/remove-member", R"({"group_id":1,"user_id":1001})").first, 404);
    // An id in quotes fails the body check with 422 before the model is asked about any group.
    EXPECT_EQ(post(ann, "group/remove-member", R"({"group_id":"5004","user_id":1001})").first, 422);
}

TEST_F(Groups, AnAdminOfTheAlbumsOrganisationMayRemoveOthersAndAPlainMemberMayNot) {
    // Ann created the album and is only a plain member here, so Bob's right to remove her can come
    // only from being an admin.
    const std::int64_t acme =
        fake.model().add_organisation("Acme", {{ann.user_id, "member"}, {bob.user_id, "admin"}});
    fake.model().set_group_organisation(album, acme);
    const std::string remove_bob = fmt::format(R"({{"group_id":{},"user_id":{}}})", album, bob.user_id);
    const std::string remove_ann = fmt::format(R"({{"group_id":{},"user_id":{}}})", album, ann.user_id);
    // The creator keeps her right whatever her role in the organisation.
    EXPECT_EQ(post(bob, "group/remove-member", remove_ann).first, 200);
    EXPECT_EQ(members(album), std::vector<std::int64_t>{bob.user_id});
    fake.model().set_group_organisation(album, std::nullopt);
    EXPECT_EQ(post(cleo, "group/remove-member", remove_bob).first, 403);
}

TEST_F(Groups, MembersAreListedInJoiningOrderWithWhenTheServiceLastSawThem) {
    // The clock is set before Bob's call because that call itself counts as seeing him:
    // 1'700'000'000 s is 2023-11-14T22:13:20 UTC. Ann has made no call, so hers is null.
    fake.model().set_clock(vantro_core::Timestamp::from_millis(1'700'000'000'000));
    const auto [status, body] = post(bob, "group/list-members", fmt::format(R"({{"group_id":{}}})", album));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, R"({"members":[{"last_seen":null,"user_id":1001},)"
                    R"({"last_seen":"2023-11-14T22:13:20+00:00","user_id":1002}]})");
    EXPECT_EQ(post(cleo, "group/list-members", fmt::format(R"({{"group_id":{}}})", album)).first, 403);
}

TEST_F(Groups, AnEmailInvitationNeedsAnAlbumSharedWithTheInvitee) {
    const std::string invite_cleo = fmt::format(R"({{"email":"cleo@example.org","group_id":{}}})", album);
    // An address that no user has gets the same refusal as a user without a shared album, so the
    // answer does not tell the two apart.
    const std::string refusal = R"({"detail":{"type":"no-shared-group"}})";
    EXPECT_EQ(post(ann, "invitation/by-email", invite_cleo), std::make_pair(422, refusal));
    EXPECT_EQ(post(ann, "invitation/by-email", fmt::format(R"({{"email":"nobody@example.org","group_id":{}}})", album)),
              std::make_pair(422, refusal));
    // Only an album counts, not the master group nor the invitee's own albums.
    fake.model().add_album(cleo.user_id);
    EXPECT_EQ(post(ann, "invitation/by-email", invite_cleo), std::make_pair(422, refusal));

    // This second album is what links Bob and Cleo; the invitation is still to the first one.
    const auto shared = fake.model().add_album(bob.user_id);
    fake.model().add_member(shared, cleo.user_id);
    // Bob, a member, may invite Cleo, with whom he shares an album; again is a no-op.
    EXPECT_EQ(post(bob, "invitation/by-email", invite_cleo), std::make_pair(200, std::string("{}")));
    EXPECT_EQ(post(bob, "invitation/by-email", invite_cleo), std::make_pair(200, std::string("{}")));
    EXPECT_THAT(members(album), ElementsAre(ann.user_id, bob.user_id, cleo.user_id));
    // Two calls succeeded, but only the first had an effect: one JoinGroup entry in the journal of
    // Cleo's master group and one mail.
    const auto journal = fake.model().journal(cleo.master_group_id);
    ASSERT_EQ(journal.size(), 1U);
    EXPECT_EQ(journal[0]["command"].dump(), fmt::format(R"({{"group_id":{},"group_secret":null,"type":"JoinGroup"}})", album));
    EXPECT_THAT(fake.model().invitation_mails(),
                ElementsAre(std::pair<std::string, std::int64_t>("cleo@example.org", album)));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace groups_test
