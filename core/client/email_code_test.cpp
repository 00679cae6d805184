/*
 * Pins the exact JSON text of the request bodies and the exact results of reading answers. Valid
 * input is checked field by field, including a round trip through to_json. Bad input goes through
 * outcome, which reduces a result to one string, so a table can compare whole error messages,
 * positions included.
 */
#include "core/client/email_code.hpp"

#include <gtest/gtest.h>

namespace vantro_core::client {
namespace {

// Gives "ok" for any accepted text and the full error message otherwise; the parsed values are
// dropped.
template <typename T>
std::string outcome(std::string_view text) {
    auto r = T::from_json_text(text);
    return r ? "ok" : r.error().text();
}

TEST(EmailCodeBodies, DeclaredOrderAndCamelCaseKeys) {
    EXPECT_EQ(SigninCodeRequest{"a@b.c"}.to_json().dump(), R"({"email":"a@b.c"})");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((EmailCodeHandle{"d-1", "p-1"}.to_json().dump()), R"({"deviceId":"d-1","preAuthSessionId":"p-1"})");
    // The code is text, so the leading zero of 012345 must survive.
    EXPECT_EQ((ConsumeCodeRequest{"p-1", "d-1", "012345"}.to_json().dump()),
              R"({"preAuthSessionId":"p-1","deviceId":"d-1","userInputCode":"012345"})");
}

TEST(EmailCodeAnswers, ReadFromTextStrictly) {
    // Surrounding blanks, unknown keys and swapped members must all be accepted.
    auto handle = EmailCodeHandle::from_json_text(
        R"( {"status":"OK","preAuthSessionId":"p-1","deviceId":"d-1","createdNewRecipeUser":true} )");
    ASSERT_TRUE(handle) << handle.error().text();
    EXPECT_EQ(*handle, (EmailCodeHandle{"d-1", "p-1"}));
    // Comparing the result directly with a handle also fails if parsing failed. The array form has
    // no keys, so this catches swapped fields.
    EXPECT_EQ(EmailCodeHandle::from_json_text("\t[\"d-1\",\"p-1\"]\r\n"), (EmailCodeHandle{"d-1", "p-1"}));
    // What the page hands back reads as what was handed out.
    EXPECT_EQ(EmailCodeHandle::from_json_text(handle->to_json().dump()), *handle);

    auto consumed = ConsumeCodeResponse::from_json_text(
        R"({"status":"OK","user":{"id":"u","emails":["a@b.c"],"timeJoined":1},"createdNewUser":false})");
    ASSERT_TRUE(consumed) << consumed.error().text();
    EXPECT_EQ(consumed->status, "OK");
    EXPECT_EQ(ResendCodeResponse::from_json_text(R"({"status":"RESTART_FLOW_ERROR"})")->status, "RESTART_FLOW_ERROR");

    auto payload = LinkDevicePayload::from_json_text(R"({"recovery_key":"r-1","secret":"AAE="})");
    ASSERT_TRUE(payload) << payload.error().text();
    EXPECT_EQ(payload->secret, "AAE=");
    EXPECT_EQ(payload->recovery_key, "r-1");

    struct Case {
        std::string_view text;
        std::string expected;
    };
    // Columns count from 1 and mark where reading stopped: in the duplicate case the second key's
    // closing quote is character 23. Input that ends before any value gives column 0. A surplus
    // array element is reported as trailing characters at its first character, here column 7.
    const Case consume_cases[] = {
        {R"({"status":"OK","status":"OK"})", "duplicate field `status` at line 1 column 23"},
        {"{}", "missing field `status` at line 1 column 2"},
        {R"({"status":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
        {R"({"status":null})", "invalid type: null, expected a string at line 1 column 14"},
        {R"({"status":"OK"} x)", "trailing characters at line 1 column 17"},
        {R"(["OK","more"])", "trailing characters at line 1 column 7"},
        {"[]", "invalid length 0, expected struct ConsumeCodeResponse with 1 element at line 1 column 2"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"null", "invalid type: null, expected struct ConsumeCodeResponse at line 1 column 4"},
    };
    for (const auto& c : consume_cases) EXPECT_EQ(outcome<ConsumeCodeResponse>(c.text), c.expected) << c.text;

    // With two fields the message says "elements", and the column is that of the closing bracket.
    EXPECT_EQ(outcome<EmailCodeHandle>(R"(["d-1"])"),
              "invalid length 1, expected struct EmailCodeHandle with 2 elements at line 1 column 7");
    EXPECT_EQ(outcome<EmailCodeHandle>(R"({"deviceId":"d-1"})"), "missing field `preAuthSessionId` at line 1 column 18");
    EXPECT_EQ(outcome<LinkDevicePayload>(R"({"secret":"AAE="})"), "missing field `recovery_key` at line 1 column 17");
}

}  // namespace
}  // namespace vantro_core::client
