// The fake service's sign-in rules, on the model directly: tokens and what
// the account calls answer and bind.
#include "tests/fake_service/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fake_signin_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vantro_test::Reply;
using vantro_test::ServiceModel;

const std::string phone = std::string(64, 'a');
const std::string laptop = std::string(64, 'b');

// gtest builds a new fixture for each test, so accounts, codes, tokens and the advanced clock of
// one test do not reach the next.
struct FakeSignin : ::testing::Test {
    ServiceModel model;

    // Walks the whole e-mail-code flow: the ids come from the first answer's body, the code is
    // read from the model in place of a mailbox, and the token comes from a header of the last
    // answer. Without such a header the result is empty, so a failed sign-in shows up as an empty
    // token and not as an exception.
    std::string token_for(const std::string& email) {
        const json sent = json::parse(model.signin_code(email).body);
        const Reply consumed = model.consume_signin_code(sent["deviceId"].get<std::string>(),
                                                         sent["preAuthSessionId"].get<std::string>(),
                                                         model.last_code(email).value_or(""));
        for (const auto& [name, value] : consumed.headers) {
            if (name == "st-access-token") return value;
        }
        return {};
    }
    // The user the device's Bearer requests act for, or the refusal's status.
    std::variant<std::int64_t, int> acts_for(const std::string& device) {
        vantro_test::RecordedRequest request;
        request.headers = {{"Authorization", "Bearer " + device}};
        auto user = model.authorise(request);
        // The two alternatives have different types, and variants compare their alternative first:
        // a user whose id is 401 would not equal a refusal with status 401.
        if (!user) return user.error().status;
        return *user;
    }
};

TEST_F(FakeSignin, ATokenServesCreateThenLoginForAnHourAndBindsTheCaller) {
    const std::string token = token_for("a@example.org");
    ASSERT_FALSE(token.empty());
    // A login that finds no account does not use the token up: the next call creates the account
    // with the same one.
    EXPECT_EQ(model.login_user(phone, token).body, R"({"detail":{"type":"account-not-found"}})");
    const Reply created = model.create_user(phone, token);
    ASSERT_EQ(created.status, 200);
    const auto user = json::parse(created.body)["user_id"].get<std::int64_t>();
    EXPECT_EQ(acts_for(phone), (std::variant<std::int64_t, int>(user)));

    // The same e-mail from a second device is refused, and the refusal must leave that device
    // unbound, hence the 401 just below.
    const Reply again = model.create_user(laptop, token);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"detail":{"type":"account-already-exists"}})");
    EXPECT_EQ(acts_for(laptop), (std::variant<std::int64_t, int>(401)));

    const Reply login = model.login_user(laptop, token);
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(json::parse(login.body)["encrypted_master_secret"], nullptr);
    EXPECT_EQ(acts_for(laptop), (std::variant<std::int64_t, int>(user)));

    // Moves the model's own clock, so nothing waits. The token was issued before any advance,
    // which puts it one minute past its hour.
    model.advance_clock(61min);
    EXPECT_EQ(model.login_user(laptop, token).body, R"({"detail":{"type":"invalid-token"}})");
    EXPECT_EQ(model.create_user(laptop, "jwt-made-up").status, 401);
}

// A login may answer with a secret that is still sealed. The device is bound all the same, without
// any further step.
TEST_F(FakeSignin, LoginBindsEvenWhenItAnswersAProtectedSecret) {
    const auto added = model.add_protected_user("locked@example.org", "c2VhbGVk");
    const Reply login = model.login_user(phone, token_for("locked@example.org"));
    ASSERT_EQ(login.status, 200);
    EXPECT_EQ(json::parse(login.body),
              json({{"user_id", added.user_id}, {"master_group_id", added.master_group_id},
                    {"encrypted_master_secret", "c2VhbGVk"}}));
    EXPECT_EQ(acts_for(phone), (std::variant<std::int64_t, int>(added.user_id)));
}

TEST_F(FakeSignin, CodeFlowsAnswerTheirStatusWords) {
    const json sent = json::parse(model.signin_code("a@example.org").body);
    const auto device = sent["deviceId"].get<std::string>();
    const auto session = sent["preAuthSessionId"].get<std::string>();
    const std::string code = *model.last_code("a@example.org");
    auto status = [](const Reply& reply) { return json::parse(reply.body)["status"].get<std::string>(); };

    // A wrong device id or session id must not end the real flow, because the steps below go on
    // with the same pair.
    EXPECT_EQ(status(model.consume_signin_code("other", session, code)), "FLOW_NOT_FOUND");
    EXPECT_EQ(status(model.resend_signin_code(device, "unknown")), "FLOW_NOT_FOUND");
    // At fifteen minutes the code has expired but its flow has not. The resend makes it usable
    // again, and the `code` read before the resend is the one accepted afterwards.
    model.advance_clock(15min);
    EXPECT_EQ(status(model.consume_signin_code(device, session, code)), "EXPIRED_USER_INPUT_CODE_ERROR");
    EXPECT_EQ(status(model.resend_signin_code(device, session)), "OK");
    const Reply consumed = model.consume_signin_code(device, session, code);
    EXPECT_EQ(status(consumed), "OK");
    ASSERT_EQ(consumed.headers.size(), 1U);
    EXPECT_EQ(consumed.headers[0].first, "st-access-token");
    // Success ends the flow, so a replay of the same three values finds nothing.
    EXPECT_EQ(status(model.consume_signin_code(device, session, code)), "FLOW_NOT_FOUND");
}

}  // namespace
}  // namespace fake_signin_test
