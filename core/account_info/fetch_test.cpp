/*
 * Runs fetch_account_info against a fake service and a real Dao, checking the returned text, the
 * edition left in the database and the requests the service saw. The fake is steered in two ways:
 * through its model, which answers as the service would, or through scripted replies for answers
 * the model would not give. Tests that expect an edition to be kept or cleared store one first,
 * since an empty database could not show the difference.
 */
#include "core/account_info/fetch.hpp"

#include "tests/fake_service/faults.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vantro_core::account_info::fetch_account_info;
using vantro_core::log::Level;
using vantro_test::LogLine;
using vantro_test::Reply;
using vantro_test::Rule;
using Json = nlohmann::json;

// StepFixture supplies what the tests share: the fake service, a client pointed at it, the dao and
// the captured log.
struct FetchAccountInfo : vantro_test::sync::StepFixture, ::testing::Test {
    std::optional<std::string> stored_edition() {
        auto edition = dao.get_edition();
        EXPECT_TRUE(edition.has_value());
        // EXPECT_TRUE does not end the test, so a failed read falls back to no edition instead of
        // reading a value that is not there.
        return edition.value_or(std::nullopt);
    }
};

TEST_F(FetchAccountInfo, StoresTheServiceEditionAndForgetsOnesItDoesNotKnow) {
    const auto account = sign_in_with_fake();
    struct Case {
        std::optional<std::string> at_service;
        std::optional<std::string> stored;
    };
    // The order matters: both cases that end with no edition follow one that stored "tarnvale", so
    // a fetch that skipped the write would leave the old value and fail here.
    const std::vector<Case> cases = {
        {"tarnvale", "tarnvale"},
        {std::nullopt, std::nullopt},
        {"tarnvale", "tarnvale"},
        {"somewhere-else", std::nullopt},  // not in the value table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at_service.value_or("null"));
        fake.model().set_edition(account.user_id, c.at_service);
        EXPECT_EQ(fetch_account_info(client, dao), (std::expected<void, std::string>{}));
        EXPECT_EQ(stored_edition(), c.stored);
    }
    const auto requests = fake.requests("user/account-info");
    // Stops the test on a mismatch, as the lines below index the first request.
    ASSERT_EQ(requests.size(), cases.size());
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token_hex());
    EXPECT_TRUE(fake.violations().empty()) << ::testing::PrintToString(fake.violations());
}

TEST_F(FetchAccountInfo, AnAbsentEditionCountsAsNone) {
    sign_in_with_fake();
    // Stored first, so that ending with none proves the answer without the key cleared it.
    ASSERT_TRUE(dao.set_edition("tarnvale"));
    fake.script(Rule::get("user/account-info").respond(Reply::json(200, Json::object({{"plan", "x"}}))));
    EXPECT_TRUE(fetch_account_info(client, dao));
    EXPECT_EQ(stored_edition(), std::nullopt);
}

// Every failure leaves the stored edition as it was and answers one text;
// only an answer that is no AccountInfo logs a line of its own.
TEST_F(FetchAccountInfo, FailuresAnswerTheirTextAndKeepTheStoredEdition) {
    sign_in_with_fake();
    ASSERT_TRUE(dao.set_edition("tarnvale"));
    struct Case {
        std::string name;
        std::optional<Reply> reply;  // none: the device is not bound at the service
        std::string error;
        std::vector<LogLine> own_lines;  // target vantro_core::account_info
    };
    // The first four fail inside get_json, so no line under this target is expected. The last two
    // are valid JSON and get as far as the parse: 5 is rejected as the whole record, 7 as the
    // value of `edition`.
    const std::vector<Case> cases = {
        {"empty 204", Reply::no_content(), "Server error", {}},
        {"HTML", Reply::bytes(200, "text/html", "<html></html>"), "Server error", {}},
        {"refused", Reply::bytes(503, "text/plain", "down"), "Server error", {}},
        {"throttled", Reply::refusal(429, "throttled"), "Throttled", {}},
        {"a JSON number", Reply::json(200, 5),
         "Failed to parse AccountInfo: invalid type: integer `5`, expected struct AccountInfo",
         {{Level::Warn, "vantro_core::account_info",
           "failed to parse AccountInfo: invalid type: integer `5`, expected struct AccountInfo"}}},
        {"edition of the wrong type", Reply::json(200, Json::object({{"edition", 7}})),
         "Failed to parse AccountInfo: invalid type: integer `7`, expected a string",
         {{Level::Warn, "vantro_core::account_info",
           "failed to parse AccountInfo: invalid type: integer `7`, expected a string"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the lines of earlier cases would be counted again.
        log.clear();
        fake.script(Rule::get("user/account-info").respond(*c.reply));
        EXPECT_EQ(fetch_account_info(client, dao), std::unexpected(c.error));
        EXPECT_EQ(stored_edition(), "tarnvale");
        std::vector<LogLine> own;
        for (const auto& line : log.lines()) {
            if (line.target == "vantro_core::account_info") own.push_back(line);
        }
        EXPECT_EQ(own, c.own_lines);
    }
    // A rule left over would mean that some case never sent its request.
    EXPECT_TRUE(fake.unused_rules().empty());
}

TEST_F(FetchAccountInfo, AnUnregisteredDeviceAsksAllTheSameAndIsRefused) {
    // No binding at the service: 401, which reads as a server error.
    EXPECT_EQ(fetch_account_info(client, dao), std::unexpected(std::string("Server error")));
    // Shows that the refusal came from the service: the fetch makes no registration check before
    // asking.
    EXPECT_EQ(fake.count("user/account-info"), 1u);
    EXPECT_EQ(stored_edition(), std::nullopt);
}

TEST_F(FetchAccountInfo, AnUnreachableServiceIsAConnectionFailure) {
    int closed_port = 0;
    {
        // Lives just long enough to yield a port number; once the block ends, the test relies on
        // nothing listening there.
        vantro_test::FakeService gone;
        closed_port = gone.port();
    }
    const vantro_core::client::Client unreachable(fmt::format("http://127.0.0.1:{}/", closed_port),
                                                  vantro_core::db::get_device_access_token(dao.conn));
    EXPECT_EQ(fetch_account_info(unreachable, dao), std::unexpected(std::string("Connection failure")));
}

}  // namespace
