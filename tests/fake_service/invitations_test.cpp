// The fake service's invitation/join: reusable links that make the caller a
// member, and answers that follow the group's current state.
#include "core/codec/base64.hpp"
#include "tests/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace invitations_test {
namespace {

using nlohmann::json;
using ::testing::IsEmpty;
using vantro_test::FakeService;

// The third token has the same shape as the other two but SetUp never binds it, so a request that
// carries it can only be refused for the missing binding.
const std::string owner_token = std::string(64, 'a');
const std::string joiner_token = std::string(64, 'b');
const std::string unbound_token = std::string(64, 'c');
const std::string invitation_id = std::string(64, 'e');

// Members are built in the order they are declared: the service must come first, since both users
// and the album are made through its model, and the album needs the owner's id.
struct JoinByInvitation : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel::AddedUser owner = fake.model().add_user("owner@example.org");
    vantro_test::ServiceModel::AddedUser joiner = fake.model().add_user("joiner@example.org");
    std::int64_t group = fake.model().add_album(owner.user_id);
    // These bytes make the base64 alphabet visible: they encode to "-_8AAQ==" in the URL-safe form
    // and "+/8AAQ==" in the standard one, and four bytes also force padding.
    const std::vector<std::uint8_t> payload{0xfb, 0xff, 0x00, 0x01};

    void SetUp() override {
        fake.model().bind_device(owner_token, owner.user_id);
        fake.model().bind_device(joiner_token, joiner.user_id);
        // A failed assertion here keeps the test body from running, so no test joins through an
        // invitation that was never stored.
        ASSERT_EQ(fake.model().create_invitation(owner.user_id, invitation_id, payload, group, false).status, 200);
    }
    // This also runs after the refusal cases, so a properly refused request must not be recorded
    // as a violation.
    void TearDown() override { EXPECT_THAT(fake.violations(), IsEmpty()); }

    // The body is sent as given, which lets a test post a malformed one. The result is empty when
    // no response arrives, so it needs a check before its status is read.
    httplib::Result join(const std::string& token, const std::string& body) {
        httplib::Client http("127.0.0.1", fake.port());
        return http.Post("/invitation/join", httplib::Headers{{"Authorization", "Bearer " + token}}, body,
                         "application/json");
    }
    httplib::Result join(const std::string& token) {
        return join(token, fmt::format(R"({{"invitation_id":"{}"}})", invitation_id));
    }
};

TEST_F(JoinByInvitation, ALinkMakesTheCallerAMemberOnceHoweverOftenItIsUsed) {
    auto first = join(joiner_token);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, fmt::format(R"({{"group_id":{},"is_encrypted":false,"organisation_id":null,"payload":"{}"}})",
                                       group, "-_8AAQ=="));
    // The answer does not say whether the caller was already a member, so the model is asked; the
    // value is kept to show below that a second join leaves it unchanged.
    const auto joined = fake.model().group(group)->joined_seq(joiner.user_id);
    ASSERT_TRUE(joined.has_value());

    auto again = join(joiner_token);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, first->body);
    EXPECT_EQ(fake.model().group(group)->members.size(), 2u);
    EXPECT_EQ(fake.model().group(group)->joined_seq(joiner.user_id), joined);
    // The owner's own use of it changes nothing either.
    EXPECT_EQ(join(owner_token)->status, 200);
    EXPECT_EQ(fake.model().group(group)->members.size(), 2u);
}

TEST_F(JoinByInvitation, TheAnswerFollowsTheGroupsCurrentFlagAndOrganisation) {
    // Made for an unencrypted group outside any organisation; both change later.
    ASSERT_EQ(fake.model()
                  .push_journal(owner.user_id, group,
                                {json{{"author", nullptr},
                                      {"command", {{"type", "EnableClientSideEncryption"}}},
                                      {"time", "2026-01-01T00:00:00Z"}}})
                  .status,
              200);
    // Flag and organisation both change after SetUp made the invitation with false and none, so an
    // answer stored at creation would fail here.
    fake.model().set_group_organisation(group, 9001);
    const auto answer = json::parse(join(joiner_token)->body);
    EXPECT_EQ(answer["is_encrypted"], true);
    EXPECT_EQ(answer["organisation_id"], 9001);

    // The joiner is already a member by now, so this shows that a repeated join is answered from
    // current state too.
    fake.model().set_group_organisation(group, std::nullopt);
    EXPECT_TRUE(json::parse(join(joiner_token)->body)["organisation_id"].is_null());
}

TEST_F(JoinByInvitation, RefusalsLeaveTheGroupAsItWas) {
    struct Case {
        std::string name;
        std::string token;
        std::string body;
        int status;
        std::string type;
    };
    // Each case has one thing wrong: the first id is well formed but was never created, and the
    // last pairs a valid invitation with the unbound token.
    const std::vector<Case> cases = {
        {"unknown invitation", joiner_token, fmt::format(R"({{"invitation_id":"{}"}})", std::string(64, 'f')), 404,
         "invitation-not-found"},
        {"id not 64 hex digits", joiner_token, R"({"invitation_id":"EEEE"})", 422, "invalid-request"},
        {"unbound device", unbound_token, fmt::format(R"({{"invitation_id":"{}"}})", invitation_id), 401,
         "unknown-device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = join(c.token, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, fmt::format(R"({{"detail":{{"type":"{}"}}}})", c.type));
    }
    // The one member left is the owner.
    EXPECT_EQ(fake.model().group(group)->members.size(), 1u);
}

}  // namespace
}  // namespace invitations_test
