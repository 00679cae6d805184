/*
 * Pins how the account and device-link answers are read from JSON, down to the exact error text.
 * Most checks are tables of JSON text run through outcome(), which folds a read into "ok" or its
 * message, so one string comparison covers both results. Direct comparisons follow where the
 * values read matter as well. Each answer is read both as an object with named members and as an
 * array in field order, and the two forms treat absent optional members differently.
 */
#include "core/login/answers.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vantro_core::Timestamp;
using vantro_core::login::CreateAccountResponse;
using vantro_core::login::CreateLinkDeviceChannelResponse;
using vantro_core::login::ReadLinkDeviceChannelResponse;
using vantro_core::login::RecoverResponse;
using vantro_core::login::UserLoginResponse;

// "ok" or the error text of reading `text` as T.
template <typename T>
std::string outcome(const char* text) {
    // json::parse throws on malformed text, so the table rows have to be well-formed JSON; what is
    // tested is the step after parsing, which reports its failures as a value.
    auto r = T::from_json_value(json::parse(text));
    return r ? "ok" : r.error().text();
}

// One row of the tables whose result is fully described by outcome(). Both pointers refer to
// string literals, so rows can be copied freely.
struct LoginCase {
    const char* text;
    const char* expected;  // "ok" or the message
};

TEST(AccountAnswers, FieldOrderRequiredFieldsAndMessages) {
    // Two orders show up here. Missing fields are reported in field order, so "{}" names
    // `user_id`, while wrong types surface in the sorted key order of the parsed object, where
    // "master_group_id" comes before "user_id". The number rows sit on the i64 limits:
    // 9223372036854775808 is 2^63, one past the maximum, and is refused, while -2^63 is the
    // minimum and passes. 7.0 is refused although it is a whole number. Too short and too long
    // arrays have different messages.
    const LoginCase create[] = {
        {R"({"user_id":7,"master_group_id":9})", "ok"},
        {"[7,9]", "ok"},
        {R"({"user_id":7})", "missing field `master_group_id`"},
        {"{}", "missing field `user_id`"},
        // Members are visited in key order, so the later field in field order fails first.
        {R"({"user_id":"7","master_group_id":"9"})", "invalid type: string \"9\", expected i64"},
        {R"({"USER_ID":7,"master_group_id":9})", "missing field `user_id`"},
        {R"({"user_id":7.0,"master_group_id":9})", "invalid type: floating point `7.0`, expected i64"},
        {R"({"user_id":9223372036854775808,"master_group_id":9})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"user_id":-9223372036854775808,"master_group_id":9})", "ok"},
        {"[7]", "invalid length 1, expected struct CreateAccountResponse with 2 elements"},
        {"[7,9,11]", "invalid length 3, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct CreateAccountResponse"},
    };
    for (const auto& c : create) EXPECT_EQ(outcome<CreateAccountResponse>(c.text), c.expected) << c.text;

    // The parser keeps the last of two members with the same key, so `user_id` is 2 and the reader
    // sees no duplicate.
    auto twice = CreateAccountResponse::from_json_value(json::parse(R"({"user_id":1,"user_id":2,"master_group_id":3})"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, (CreateAccountResponse{2, 3}));
    EXPECT_EQ(CreateAccountResponse::from_json_value(json::parse("[7,9]")), (CreateAccountResponse{7, 9}));

    // `user_email` may be null or absent in an object, but the array form has to hold all three
    // elements: [1,2] fails on its length, not on a missing field.
    const LoginCase recover[] = {
        {R"({"user_id":1,"master_group_id":2,"user_email":null})", "ok"},
        {R"({"user_id":1,"master_group_id":2})", "ok"},
        {R"({"user_id":1,"master_group_id":2,"user_email":3})", "invalid type: integer `3`, expected a string"},
        {"[1,2]", "invalid length 2, expected struct RecoverResponse with 3 elements"},
        {"true", "invalid type: boolean `true`, expected struct RecoverResponse"},
    };
    for (const auto& c : recover) EXPECT_EQ(outcome<RecoverResponse>(c.text), c.expected) << c.text;
    EXPECT_EQ(RecoverResponse::from_json_value(json::parse(R"([1,2,"a@b.c"])")),
              (RecoverResponse{1, 2, "a@b.c"}));
    EXPECT_EQ(RecoverResponse::from_json_value(json::parse(R"({"user_id":1,"master_group_id":2,"user_email":null})"))
                  ->user_email,
              std::nullopt);
}

TEST(AccountAnswers, EncryptedMasterSecretIsLenientStandardBase64) {
    // A non-empty `message` marks a row that has to fail, and its `bytes` are then not looked at.
    // An empty `message` marks a success, where nullopt stands for no secret and an empty vector
    // for a secret of zero bytes.
    struct SecretCase {
        const char* secret;  // JSON text of the member
        std::optional<std::vector<std::uint8_t>> bytes;
        const char* message;
    };
    // Padding may be left out, but leftover bits have to be zero. "AAE" holds 18 bits, two bytes
    // plus two spare bits: E is 000100, so the spare bits are 00 and the bytes are 0 and 1. F is
    // 000101, which leaves 01, so "AAF=" is refused at symbol 70, the code of 'F'. Symbols of the
    // URL-safe alphabet are refused too.
    const SecretCase cases[] = {
        {R"("AAE")", std::vector<std::uint8_t>{0, 1}, ""},
        {R"("AAE=")", std::vector<std::uint8_t>{0, 1}, ""},
        {R"("")", std::vector<std::uint8_t>{}, ""},
        {"null", std::nullopt, ""},
        {R"("+/8=")", std::vector<std::uint8_t>{0xfb, 0xff}, ""},
        {R"("AAF=")", std::nullopt, "Invalid last symbol 70, offset 2."},
        {R"("AA E")", std::nullopt, "Invalid symbol 32, offset 2."},
        {R"("A")", std::nullopt, "Invalid input length: 1"},
        {R"("-_8=")", std::nullopt, "Invalid symbol 45, offset 0."},
        {"12", std::nullopt, "invalid type: integer `12`, expected a base64 encoded string"},
    };
    for (const auto& c : cases) {
        // The member is spliced in as raw JSON, which is why string rows carry their own quotes
        // and null or 12 can stand there without them.
        std::string text = std::string(R"({"user_id":1,"master_group_id":2,"encrypted_master_secret":)") + c.secret + "}";
        auto r = UserLoginResponse::from_json_value(json::parse(text));
        if (*c.message != '\0') {
            ASSERT_FALSE(r) << text;
            EXPECT_EQ(r.error().text(), c.message) << text;
        } else {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // asked of a good result. ASSERT rather than EXPECT, because the next line
            // dereferences r.
            ASSERT_TRUE(r) << text << ": " << r.error().text();
            EXPECT_EQ(r->encrypted_master_secret, c.bytes) << text;
        }
    }
    // Absent is like null.
    EXPECT_EQ(UserLoginResponse::from_json_value(json::parse(R"({"user_id":1,"master_group_id":2})"))
                  ->encrypted_master_secret,
              std::nullopt);
}

TEST(AccountAnswers, LoginIsWrittenBackForThePageInFieldOrder) {
    UserLoginResponse with_secret{7, 9, std::vector<std::uint8_t>{0xfb, 0xff}};
    // Comparing the dumped text fixes the member order as well as the values. An object with
    // sorted keys would put "encrypted_master_secret" first and fail here.
    EXPECT_EQ(with_secret.to_json().dump(), R"({"user_id":7,"master_group_id":9,"encrypted_master_secret":"+/8="})");
    UserLoginResponse without{7, 9, std::nullopt};
    // An absent secret is written as an explicit null; the member is not dropped.
    EXPECT_EQ(without.to_json().dump(), R"({"user_id":7,"master_group_id":9,"encrypted_master_secret":null})");
    // What is written reads back the same.
    EXPECT_EQ(UserLoginResponse::from_json_value(json::parse(with_secret.to_json().dump())), with_secret);
}

TEST(LinkAnswers, ChannelTimesAndPayloads) {
    // The offset is taken off when the time is read: 12:00 at +02:00 becomes the same instant as
    // 10:00 at Z, so the two spellings below compare equal. A space is accepted in place of the
    // "T".
    auto channel = CreateLinkDeviceChannelResponse::from_json_value(
        json::parse(R"({"channel_id":"c-1","expires_at":"2024-05-01T12:00:00+02:00"})"));
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->channel_id, "c-1");
    EXPECT_EQ(channel->expires_at, (Timestamp{1'714'557'600, 0}));  // 10:00 UTC
    auto spaced = CreateLinkDeviceChannelResponse::from_json_value(
        json::parse(R"({"channel_id":"c-1","expires_at":"2024-05-01 10:00:00Z"})"));
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->expires_at, channel->expires_at);

    // The whole text has to be one full timestamp: a date alone ends too early, and a single
    // character after the offset is an error. Seconds as a number are not accepted.
    const LoginCase cases[] = {
        {R"({"channel_id":"c","expires_at":"2024-05-01"})", "premature end of input"},
        {R"({"channel_id":"c","expires_at":1714557600})", "invalid type: integer `1714557600`, expected a string"},
        {R"({"channel_id":"c","expires_at":"2024-05-01T10:00:00+00:00x"})", "trailing input"},
        {R"({"expires_at":"2024-05-01T10:00:00Z"})", "missing field `channel_id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome<CreateLinkDeviceChannelResponse>(c.text), c.expected) << c.text;

    // The only field is optional, so "{}" and "[null]" both read as no payload, yet "[]" fails
    // because the array form needs its one element.
    const LoginCase reads[] = {
        {"[]", "invalid length 0, expected struct ReadLinkDeviceChannelResponse with 1 element"},
        {"[null]", "ok"},
        {"{}", "ok"},
        {R"({"encrypted_payload":["x"]})", "invalid type: sequence, expected a string"},
        {"null", "invalid type: null, expected struct ReadLinkDeviceChannelResponse"},
    };
    for (const auto& c : reads) EXPECT_EQ(outcome<ReadLinkDeviceChannelResponse>(c.text), c.expected) << c.text;
    EXPECT_EQ(ReadLinkDeviceChannelResponse::from_json_value(json::parse("[null]")), ReadLinkDeviceChannelResponse{});
    // The payload stays the text that was sent; "q83v" is not decoded at this stage.
    EXPECT_EQ(ReadLinkDeviceChannelResponse::from_json_value(json::parse(R"({"encrypted_payload":"q83v"})")),
              ReadLinkDeviceChannelResponse{"q83v"});
}

}  // namespace
