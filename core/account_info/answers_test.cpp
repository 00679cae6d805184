/*
 * Fixes which JSON shapes read as an AccountInfo and the exact error text for those that do not,
 * on literals alone, without a client or database.
 */
#include "core/account_info/answers.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantro_core::account_info::AccountInfo;

// A result becomes one string, so input that is wrongly accepted shows as "ok" beside the error
// text expected.
std::string outcome(const char* text) {
    auto r = AccountInfo::from_json_value(json::parse(text));
    return r ? "ok" : r.error().text();
}

TEST(AccountInfoAnswer, EditionIsOptionalTextAndOtherKeysAreSkipped) {
    EXPECT_EQ(AccountInfo::from_json_value(json::parse("{}")), AccountInfo{});
    EXPECT_EQ(AccountInfo::from_json_value(json::parse(R"({"edition":null})")), AccountInfo{});
    EXPECT_EQ(AccountInfo::from_json_value(json::parse(R"({"edition":"tarnvale","other":[1,{"x":null}]})")),
              AccountInfo{"tarnvale"});
    EXPECT_EQ(AccountInfo::from_json_value(json::parse(R"(["tarnvale"])")), AccountInfo{"tarnvale"});
    EXPECT_EQ(outcome(R"({"edition":5})"), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(outcome("null"), "invalid type: null, expected struct AccountInfo");
    EXPECT_EQ(outcome("[]"), "invalid length 0, expected struct AccountInfo with 1 element");
}

}  // namespace
