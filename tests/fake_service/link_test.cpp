// The fake service's device link: channels that only their creator reads,
// the linking phone's deposit on a chosen poll, and the recovery that binds
// a device that was not bound before.
#include "tests/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace fake_link_test {

using ::testing::IsEmpty;
using vantro_test::FakeService;

// Plays both ends of a device link: the new device speaks over HTTP, while the phone's deposit is
// made directly on the model. new_device and stranger start out bound to no user, so a channel has
// to know its creator by the token alone. A channel counts its creator's reads and a deposit
// appears at a chosen count, so each read in a test moves the state on.
const std::string phone_token = std::string(64, 'a');
const std::string new_device = std::string(64, 'd');
const std::string stranger = std::string(64, 'e');

// Status 0 means that no answer came.
struct Answer {
    int status = 0;
    nlohmann::json body;
};

Answer post(FakeService& fake, const std::string& path, const std::string& body, const std::string& device) {
    httplib::Client http("127.0.0.1", fake.port());
    const httplib::Headers headers{{"Authorization", "Bearer " + device}};
    auto result = http.Post(("/" + path).c_str(), headers, body, "application/json");
    if (!result) return {};
    // With exceptions switched off, a body that is not JSON gives a discarded value, so the test
    // fails on a comparison and not on a throw.
    return {result->status, nlohmann::json::parse(result->body, nullptr, false)};
}

// A bare request for asking the model whom a token belongs to, without going through an endpoint.
vantro_test::RecordedRequest from(const std::string& device) {
    vantro_test::RecordedRequest request;
    request.headers = {{"Authorization", "Bearer " + device}};
    return request;
}

struct Link : ::testing::Test {
    FakeService fake;
    vantro_test::ServiceModel::AddedUser user = fake.model().add_user("ana@example.org");

    void SetUp() override {
        fake.model().bind_device(phone_token, user.user_id);
        fake.model().set_recovery_key(user.user_id, "recovery-1");
    }

    // Folds status and body into one text, so one comparison covers both. A successful call counts
    // as a poll and is not free of effect.
    std::string read(const std::string& channel, const std::string& device = new_device) {
        auto answer = post(fake, "link/read", nlohmann::json{{"channel_id", channel}}.dump(), device);
        return std::to_string(answer.status) + " " + answer.body.dump();
    }
};

TEST_F(Link, ChannelsTakeEitherEmptyBodyAndOnlyTheirCreatorReadsThem) {
    const auto first = post(fake, "link/create-channel", "null", new_device);
    const auto second = post(fake, "link/create-channel", "{}", new_device);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    // Numbering starts again with each fixture's own service, which lets the tests name channels
    // outright.
    EXPECT_EQ(first.body["channel_id"], "link-0001");
    EXPECT_EQ(second.body["channel_id"], "link-0002");
    EXPECT_TRUE(first.body["expires_at"].is_string());
    EXPECT_EQ(post(fake, "link/create-channel", R"({"x":1})", new_device).status, 422);

    EXPECT_EQ(read("link-0001"), R"(200 {"encrypted_payload":null})");
    EXPECT_EQ(read("link-0001", stranger), R"(403 {"detail":{"type":"not-the-creator"}})");
    EXPECT_EQ(read("link-0009"), R"(404 {"detail":{"type":"not-found"}})");
    // Only the creator's read counted. A stranger's refused read must not bring a deposit forward.
    EXPECT_EQ(fake.model().link_reads("link-0001"), 1u);
    // Only the {"x":1} body breaks the endpoint's shape.
    EXPECT_EQ(fake.violations().size(), 1u);
}

TEST_F(Link, TheDepositAppearsFromTheChosenPollOn) {
    const auto channel = post(fake, "link/create-channel", "{}", new_device).body["channel_id"].get<std::string>();
    // Due on the third read: reads one and two give null, three and four give the payload, which
    // reading does not use up.
    fake.model().deposit_link_payload(channel, "c2VhbGVk", 3);
    EXPECT_EQ(read(channel), R"(200 {"encrypted_payload":null})");
    EXPECT_EQ(read(channel), R"(200 {"encrypted_payload":null})");
    EXPECT_EQ(read(channel), R"(200 {"encrypted_payload":"c2VhbGVk"})");
    EXPECT_EQ(read(channel), R"(200 {"encrypted_payload":"c2VhbGVk"})");
    // A poll already past: the next read carries it.
    fake.model().deposit_link_payload(channel, "bmV3", 1);
    EXPECT_EQ(read(channel), R"(200 {"encrypted_payload":"bmV3"})");
}

TEST_F(Link, RecoveryBindsTheCallingDevice) {
    EXPECT_EQ(post(fake, "user/recover", R"({"recovery_key":"nope"})", new_device).status, 404);
    // A wrong key must leave the device unbound.
    EXPECT_EQ(fake.model().authorise(from(new_device)).has_value(), false);

    const auto answer = post(fake, "user/recover", R"({"recovery_key":"recovery-1"})", new_device);
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, (nlohmann::json{{"master_group_id", user.master_group_id},
                                           {"user_email", "ana@example.org"},
                                           {"user_id", user.user_id}}));
    EXPECT_EQ(fake.model().authorise(from(new_device)), user.user_id);

    // A user without an address, whose email is answered as null. The stranger recovers here
    // because new_device already belongs to the first user.
    const auto bare = fake.model().add_user();
    fake.model().set_recovery_key(bare.user_id, "recovery-2");
    EXPECT_TRUE(post(fake, "user/recover", R"({"recovery_key":"recovery-2"})", stranger).body["user_email"].is_null());
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace fake_link_test
