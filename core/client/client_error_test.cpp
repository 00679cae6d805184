/*
 * Checks the parts of the client that need no server: the two texts of each error kind, the
 * reading of a JSON detail out of a server error's text, and the joining of a base URL with a
 * path. Each test builds its values in place and compares results, so the tests share no state.
 */
#include "core/client/client_error.hpp"

#include "core/client/client.hpp"

#include <gtest/gtest.h>

namespace {

using vantro_core::client::ClientError;
using vantro_core::client::error_detail_list;
using vantro_core::client::error_detail_type;

TEST(ClientError, UserAndDebugTexts) {
    struct Case {
        ClientError error;
        std::string user;
        std::string debug;
    };
    const Case cases[] = {
        {ClientError::connection_failure(), "Connection failure", "ConnectionFailure"},
        {ClientError::timeout(), "timeout", "Timeout"},
        {ClientError::server_error("Non json output"), "Server error", "ServerError(\"Non json output\")"},
        {ClientError::server_error("say \"hi\"\n\\"), "Server error", "ServerError(\"say \\\"hi\\\"\\n\\\\\")"},
        {ClientError::unknwon_error(), "Unknown error", "UnknwonError"},
        {ClientError::incomplete_body(), "Incomplete body", "IncompleteBody"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_user_text(), c.user);
        EXPECT_EQ(c.error.debug_text(), c.debug);
    }
    // 1500 ms after the clock's epoch is 1 s and 500'000'000 ns, which fixes both the split and
    // the nine-digit fraction of the log form.
    auto throttled = ClientError::throttled(vantro_core::client::MonotonicClock::time_point(std::chrono::milliseconds(1500)));
    EXPECT_EQ(throttled.to_user_text(), "Throttled");
    EXPECT_EQ(throttled.debug_text(), "Throttled(1.500000000s)");
}

// A type comes back only when the text parses as JSON, "detail" is an object and its "type" is a
// string. A number, a plain string as detail, a "type" at the top level, text that is not JSON and
// an error of another kind give nullopt.
TEST(ErrorDetail, TypeIsReadOnlyFromAServerErrorWithAJsonDetail) {
    EXPECT_EQ(error_detail_type(ClientError::server_error(R"({"detail":{"type":"command-not-allowed"}})")),
              "command-not-allowed");
    EXPECT_EQ(error_detail_type(ClientError::server_error(R"({"detail":{"type":3}})")), std::nullopt);
    EXPECT_EQ(error_detail_type(ClientError::server_error(R"({"detail":"account-not-found"})")), std::nullopt);
    EXPECT_EQ(error_detail_type(ClientError::server_error(R"({"type":"x"})")), std::nullopt);
    EXPECT_EQ(error_detail_type(ClientError::server_error("Non json output")), std::nullopt);
    EXPECT_EQ(error_detail_type(ClientError::timeout()), std::nullopt);
}

// Elements that are not strings are skipped, so the 3 between the two names vanishes without
// failing the call. An empty array gives an empty list, while a member that is absent or not an
// array gives nullopt; callers can tell the two apart.
TEST(ErrorDetail, ListKeepsTheStringElementsInOrder) {
    auto refused = ClientError::server_error(
        R"({"detail":{"type":"command-not-allowed","rejected_command_types":["SetTitle",3,"Delete"],"s":"x","e":[]}})");
    EXPECT_EQ(error_detail_list(refused, "rejected_command_types"), (std::vector<std::string>{"SetTitle", "Delete"}));
    EXPECT_EQ(error_detail_list(refused, "e"), std::vector<std::string>{});
    EXPECT_EQ(error_detail_list(refused, "s"), std::nullopt);
    EXPECT_EQ(error_detail_list(refused, "missing"), std::nullopt);
    EXPECT_EQ(error_detail_list(ClientError::server_error("<html>"), "rejected_command_types"), std::nullopt);
    EXPECT_EQ(error_detail_list(ClientError::connection_failure(), "rejected_command_types"), std::nullopt);
}

// Slashes at the end of the base and at the start of the path are dropped, however many there are,
// and one is put between. The path is otherwise kept as it is, with no escaping of spaces or
// percent signs.
TEST(JoinUrl, ExactlyOneSlashBetweenBaseAndPath) {
    using vantro_core::client::join_url;
    EXPECT_EQ(join_url("https://api.example/", "/link/read"), "https://api.example/link/read");
    EXPECT_EQ(join_url("https://api.example", "link/read"), "https://api.example/link/read");
    EXPECT_EQ(join_url("https://api.example/v1//", "journal/push"), "https://api.example/v1/journal/push");
    EXPECT_EQ(join_url("https://api.example", "//a b?c=%"), "https://api.example/a b?c=%");
    EXPECT_EQ(join_url("", ""), "/");
}

}  // namespace
