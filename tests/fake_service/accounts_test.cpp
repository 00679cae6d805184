// The fake service's own rules: authorisation, membership, request records,
// invitations and held files, id counters and device-bound fault rules.
#include "core/client/client.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::FakeService;
using vantro_test::GroupMember;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::ServiceGroup;
namespace faults = vantro_test::faults;

// The service takes a token of 64 hex digits as well formed. Alice's and Bob's are bound to their
// users in SetUp; the stranger's never is, so it passes the format check and fails only as an
// unknown device.
const std::string alice_token = std::string(64, 'a');
const std::string bob_token = std::string(64, 'b');
const std::string stranger_token = std::string(64, 'c');
const std::string invitation_id = std::string(64, 'e');

// The authorization value goes out as given, "Bearer " included, so that a case can send a
// malformed header; nullopt sends no header at all. The result is empty when the connection fails,
// so test it before reading the answer.
httplib::Result post(FakeService& fake, const std::string& path, const std::string& body,
                     std::optional<std::string> authorization) {
    httplib::Client http("127.0.0.1", fake.port());
    httplib::Headers headers;
    if (authorization) headers.emplace("Authorization", *authorization);
    return http.Post(("/" + path).c_str(), headers, body, "application/json");
}

// The group is pasted in as raw JSON, unquoted: "null" asks for a new group, "5003" names an
// existing one. The default payload "AAEC" is base64 for the bytes 0, 1, 2.
std::string invitation(std::string_view group, std::string_view payload = "AAEC", std::string_view id = invitation_id) {
    return fmt::format(R"({{"group_id":{},"invitation_id":"{}","is_encrypted":false,"payload":"{}"}})", group, id,
                       payload);
}

// GoogleTest builds this fixture anew for each test, so ids and violations start afresh. The fake
// must stay declared before the users, whose initialisers call it, and Alice before Bob, since the
// ids asserted below follow that order.
struct Accounts : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel::AddedUser alice = fake.model().add_user("alice@example.org");
    vantro_test::ServiceModel::AddedUser bob = fake.model().add_user("bob@example.org");

    void SetUp() override {
        fake.model().bind_device(alice_token, alice.user_id);
        fake.model().bind_device(bob_token, bob.user_id);
    }
};

TEST_F(Accounts, UsersAndGroupsCountFromTheirOwnStarts) {
    EXPECT_EQ(alice.user_id, 1001);
    EXPECT_EQ(alice.master_group_id, 5001);
    EXPECT_EQ(bob.user_id, 1002);
    EXPECT_EQ(bob.master_group_id, 5002);
    // The value set is the next id handed out, not the last one used: Carol gets exactly -7. Ids
    // may thus be negative, or lie past 2^53, where a double no longer holds every integer.
    fake.model().set_next_user_id(-7);
    fake.model().set_next_group_id(std::int64_t{1} << 54);
    const auto carol = fake.model().add_user();
    EXPECT_EQ(carol.user_id, -7);
    EXPECT_EQ(carol.master_group_id, std::int64_t{1} << 54);
    const auto master = fake.model().group(alice.master_group_id);
    ASSERT_TRUE(master.has_value());
    EXPECT_EQ(master->kind, ServiceGroup::Kind::Master);
    EXPECT_EQ(master->creator, alice.user_id);
}

TEST_F(Accounts, BearerEndpointsRefuseWhatTheyCannotTake) {
    struct Case {
        std::string name;
        std::string endpoint;
        std::optional<std::string> authorization;
        std::string body;
        int status;
        std::string type;
        // This is separate from the refusal: a missing key and an id that is not hex both get 422,
        // but only the first is recorded as a violation. An unknown device gets 401 without one, a
        // missing header 401 with one.
        bool breaks_wire_rules;  // the client would never send it
    };
    const std::string alice_bearer = "Bearer " + alice_token;
    // Each row is wrong in one respect and otherwise valid, so the error type shows which check
    // refused it. In the last row Alice names Bob's master group, 5002, which exists but does not
    // have her as a member.
    const std::vector<Case> cases = {
        {"no header", "invitation/create", std::nullopt, invitation("null"), 401, "bad-credentials", true},
        {"malformed header", "blob/report-held-files", "Bearer ABC", R"({"content_fingerprints":[]})", 401,
         "bad-credentials", true},
        {"unknown device", "invitation/create", "Bearer " + stranger_token, invitation("null"), 401, "unknown-device",
         false},
        {"missing key", "invitation/create", alice_bearer, R"({"group_id":null})", 422, "invalid-request", true},
        {"id not hex", "invitation/create", alice_bearer, invitation("null", "AAEC", "xyz"), 422, "invalid-request", false},
        {"payload not URL-safe base64", "invitation/create", alice_bearer, invitation("null", "AA+/"), 422,
         "invalid-request", true},
        {"fingerprint not UUID", "blob/report-held-files", alice_bearer, R"({"content_fingerprints":["x"]})", 422,
         "invalid-request", true},
        {"unknown group", "invitation/create", alice_bearer, invitation("9999"), 404, "not-found", false},
        {"not a member", "invitation/create", alice_bearer, invitation(std::to_string(bob.master_group_id)), 403,
         "not-a-member", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Violations pile up in the fake over the whole loop, so a case is judged by whether their
        // number grew, not by whether there are any.
        const auto before = fake.violations().size();
        auto answer = post(fake, c.endpoint, c.body, c.authorization);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, fmt::format(R"({{"detail":{{"type":"{}"}}}})", c.type));
        EXPECT_EQ(fake.violations().size() > before, c.breaks_wire_rules);
    }
    EXPECT_TRUE(fake.model().invitations_empty());
    // The two are the master groups of Alice and Bob. Several refused rows had a null group, which
    // would have made a third had the request gone through.
    EXPECT_EQ(fake.model().groups().size(), 2u);  // no group was made
}

TEST_F(Accounts, InvitationsWithoutGroupMakeAnAlbumGroupAndRepeatsAreIdempotent) {
    auto made = post(fake, "invitation/create", invitation("null"), "Bearer " + alice_token);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200);
    // Album groups draw on the same counter as master groups: 5001 and 5002 are taken by the two
    // users, so this one is 5003.
    EXPECT_EQ(made->body, fmt::format(R"({{"group_id":5003,"invitation_id":"{}","status":"created"}})", invitation_id));
    const auto group = fake.model().group(5003);
    ASSERT_TRUE(group.has_value());
    EXPECT_EQ(group->kind, ServiceGroup::Kind::Album);
    EXPECT_EQ(group->creator, alice.user_id);
    ASSERT_EQ(group->members.size(), 1u);
    EXPECT_EQ(group->members[0].user_id, alice.user_id);
    // An accepted request marks its caller as seen; Bob has sent none yet.
    EXPECT_TRUE(fake.model().user(alice.user_id)->last_seen.has_value());
    EXPECT_FALSE(fake.model().user(bob.user_id)->last_seen.has_value());

    // The same id with the same content gets the first answer again, group 5003 included, although
    // null would otherwise make a new group. The count stays at three: two master groups and the
    // album.
    auto again = post(fake, "invitation/create", invitation("null"), "Bearer " + alice_token);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(again->body, made->body);
    EXPECT_EQ(fake.model().groups().size(), 3u);

    // "AAED" decodes to 0, 1, 3: one changed byte under a used id is a conflict, not a repeat.
    auto changed = post(fake, "invitation/create", invitation("null", "AAED"), "Bearer " + alice_token);
    EXPECT_EQ(changed->status, 409);
    EXPECT_EQ(changed->body, R"({"detail":{"type":"invitation-exists"}})");

    // An invitation into a group the caller belongs to.
    auto into = post(fake, "invitation/create", invitation("5003", "AAEC", std::string(64, 'f')), "Bearer " + alice_token);
    EXPECT_EQ(into->status, 200);
    EXPECT_EQ(fake.model().invitation(std::string(64, 'f'))->group, 5003);
    EXPECT_THAT(fake.violations(), IsEmpty());
}

TEST_F(Accounts, ReportedFilesMakeTheDeviceAHolder) {
    const std::string fingerprint = "0123abcd-0000-4000-8000-00000000abcd";
    auto answer = post(fake, "blob/report-held-files", fmt::format(R"({{"content_fingerprints":["{}"]}})", fingerprint),
                       "Bearer " + bob_token);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{}");
    // Holders are listed by device token, not by user id.
    EXPECT_THAT(fake.model().holders(fingerprint), ElementsAre(bob_token));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

// The fault shortcuts as the program's client reads them.
TEST_F(Accounts, FaultShortcutsReachTheClientAsTheirErrors) {
    using Kind = vantro_core::client::ClientError::Kind;
    struct Case {
        std::string name;
        Rule rule;
        std::optional<Kind> failure;  // none: success with a null answer
    };
    std::vector<Case> cases;
    cases.push_back({"429 with retry-after", faults::throttle("blob/report-held-files", "12"), Kind::Throttled});
    cases.push_back({"429 without retry-after", faults::throttle("blob/report-held-files"), Kind::Throttled});
    cases.push_back({"5xx", faults::server_error("blob/report-held-files", 502), Kind::ServerError});
    cases.push_back({"200 not JSON", faults::ok_not_json("blob/report-held-files"), Kind::ServerError});
    cases.push_back({"204", faults::no_content_on_any_post(), std::nullopt});
    // Not const, because each rule is moved into its fake; c.rule must not be read after that.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fake for each case keeps unused rules and violations from carrying over. No device is
        // bound on it, so the scripted reply must come ahead of the authorisation check, which
        // would answer 401.
        FakeService own;
        own.script(std::move(c.rule));
        const std::vector<std::uint8_t> token(32, 0xaa);
        vantro_core::client::Client client(own.api_base_url(), token);
        const auto start = vantro_core::client::MonotonicClock::now();
        auto answer = client.post_json("blob/report-held-files", {{"content_fingerprints", nlohmann::json::array()}});
        if (c.failure) {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().kind(), *c.failure);
        } else {
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(answer->is_null());
        }
        // These checks go by the row's name, so renaming a row means renaming it here too. The
        // start was taken before the request, so a 12 s wait ends slightly more than 12 s after
        // it; one second either way is allowed.
        if (c.name == "429 with retry-after") {
            EXPECT_GE(answer.error().throttled_until() - start, 11s);
            EXPECT_LE(answer.error().throttled_until() - start, 13s);
        }
        if (c.name == "429 without retry-after") {
            // With no header the client picks its own wait, which must be at least 29 s; no upper
            // bound is checked.
            EXPECT_GE(answer.error().throttled_until() - start, 29s);
        }
        // An empty list shows that the request really met the scripted rule.
        EXPECT_THAT(own.unused_rules(), IsEmpty());
        EXPECT_THAT(own.violations(), IsEmpty());
    }
}

TEST_F(Accounts, ARuleForOneDeviceLeavesTheOthersAlone) {
    // always() keeps the rule in force after its first match. Alice is asked before and after
    // Bob's refusal, so a rule that leaked to other devices once triggered would show.
    fake.script(faults::throttle("blob/report-held-files").for_device(bob_token).always());
    const std::string body = R"({"content_fingerprints":[]})";
    EXPECT_EQ(post(fake, "blob/report-held-files", body, "Bearer " + alice_token)->status, 200);
    EXPECT_EQ(post(fake, "blob/report-held-files", body, "Bearer " + bob_token)->status, 429);
    EXPECT_EQ(post(fake, "blob/report-held-files", body, "Bearer " + alice_token)->status, 200);
}

TEST_F(Accounts, ADelayHoldsTheAnswerBack) {
    // The rule only postpones the reply: the request is still handled as usual and gets its 200.
    // Only the lower bound is checked, as a busy machine may take longer.
    fake.script(faults::delay("blob/report-held-files", 150ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(fake, "blob/report-held-files", R"({"content_fingerprints":[]})", "Bearer " + alice_token)->status,
              200);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
}

}  // namespace
