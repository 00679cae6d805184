// get_auth_state and refresh_account_info through the dispatcher, against
// the fake service.
#include "app/commands/account.hpp"

#include "tests/support/service_command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace account_test {
namespace {

using vantro_test::Reply;
using vantro_test::Rule;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

struct AccountCommands : vantro_test::ServiceCommandRig, ::testing::Test {
    // get_edition can fail or find no edition; both come back as nullopt, so a check against
    // nullopt does not tell them apart.
    std::optional<std::string> stored_edition() const { return dao.get_edition().value_or(std::nullopt); }
    void answer_account_info(Reply reply) { fake.script(Rule::get("user/account-info").respond(std::move(reply))); }
};

TEST_F(AccountCommands, AuthStateFollowsTheRegistration) {
    // ok gives the answer as JSON text, so the expected string includes the quotes.
    EXPECT_EQ(ok("get_auth_state"), R"("not-auth")");
    ASSERT_TRUE(dao.register_device(5001, std::nullopt, "a@example.org", 1001).has_value());
    EXPECT_EQ(ok("get_auth_state"), R"("registered")");
    // Covers both calls above: neither state was asked of the service.
    EXPECT_THAT(fake.requests(), IsEmpty());
}

TEST_F(AccountCommands, RefreshStoresTheEditionTheServiceAnswers) {
    struct Case {
        std::string body;
        std::optional<std::string> stored;
    };
    // A null edition, a missing one and "goldleaf" all end with none stored and still count as
    // success; an extra key such as plan is ignored.
    const std::vector<Case> cases = {
        {R"({"edition":"tarnvale"})", "tarnvale"},
        {R"({"edition":null})", std::nullopt},
        {R"({"edition":"tarnvale","plan":3})", "tarnvale"},
        {R"({})", std::nullopt},
        {R"({"edition":"goldleaf"})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Starts from the opposite of what is expected, so a refresh that stores nothing cannot
        // pass: for `{}` the edition is "tarnvale" beforehand and must be gone afterwards.
        ASSERT_TRUE(dao.set_edition(c.stored ? std::nullopt : std::optional<std::string>("tarnvale")).has_value());
        answer_account_info(Reply::bytes(200, "application/json", c.body));
        EXPECT_EQ(ok("refresh_account_info"), "null") << c.body;
        EXPECT_EQ(stored_edition(), c.stored) << c.body;
    }
    // One request for each case, so no refresh was answered without asking or asked twice.
    EXPECT_EQ(fake.count("user/account-info"), cases.size());
}

TEST_F(AccountCommands, AFailedRefreshAnswersItsTextAndKeepsTheEdition) {
    struct Case {
        std::string name;
        Reply reply;
        std::string error;  // the whole text, or its start when `warn`
        bool warn;
    };
    // The last two bodies are valid JSON of the wrong shape, and only these name the parse failure
    // and log a warning. A body that is no JSON gives the same text as a refusal with 500.
    const std::vector<Case> cases = {
        {"204", Reply::no_content(), "Server error", false},
        {"not JSON", Reply::bytes(200, "text/html", "<p>"), "Server error", false},
        {"refused", Reply::refusal(500, "oops"), "Server error", false},
        {"throttled", Reply::refusal(429, "throttled"), "Throttled", false},
        {"a JSON number", Reply::bytes(200, "application/json", "5"), "Failed to parse AccountInfo: ", true},
        {"edition a number", Reply::json(200, {{"edition", 5}}), "Failed to parse AccountInfo: ", true},
    };
    // Set once for all cases, as no failure may change it.
    ASSERT_TRUE(dao.set_edition("tarnvale").has_value());
    for (const auto& c : cases) {
        // Drops the lines of earlier cases, so that the count of one warning below belongs to this
        // case.
        log.clear();
        answer_account_info(c.reply);
        const std::string error = refused("refresh_account_info");
        if (c.warn) {
            EXPECT_THAT(error, StartsWith(c.error)) << c.name;
            const auto warnings = log.messages("vantro_core::account_info");
            // Must stop the test on failure, because warnings[0] is read next. The comparison
            // replaces the line's first character with F, so the rest has to match the page's text
            // exactly.
            ASSERT_THAT(warnings, SizeIs(1)) << c.name;
            // The Warn line carries the same reader's text.
            EXPECT_EQ("F" + warnings[0].substr(1), error) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
        EXPECT_EQ(stored_edition(), "tarnvale") << c.name;
    }
}

TEST_F(AccountCommands, AnUnregisteredDeviceAsksAllTheSame) {
    // The fake refuses an unbound device (401): the page sees the user text.
    EXPECT_EQ(refused("refresh_account_info"), "Server error");
    // The request did go out: the refusal came from the service, not from a check on the device.
    EXPECT_EQ(fake.count("user/account-info"), 1U);

    // The user comes first because binding and edition need its id. Only the fake's model changes;
    // the local database is still unregistered, and the refresh now succeeds and stores the
    // edition.
    const auto user = fake.model().add_user("a@example.org");
    fake.model().bind_device(token_hex(), user.user_id);
    fake.model().set_edition(user.user_id, "tarnvale");
    EXPECT_EQ(ok("refresh_account_info"), "null");
    EXPECT_EQ(stored_edition(), "tarnvale");
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace account_test
