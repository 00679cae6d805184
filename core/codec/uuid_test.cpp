/*
 * Pins the UUID text parser from both sides: one table of spellings that must give the same
 * sixteen bytes, and one of rejected texts whose descriptions are compared word for word.
 */
#include "core/codec/uuid.hpp"

#include <gtest/gtest.h>

namespace {

namespace uuid = vantro_core::codec::uuid;

constexpr const char* canonical = "00112233-4455-6677-8899-aabbccddeeff";

TEST(UuidRead, AllFourFormsInEitherCaseGiveTheSameFingerprint) {
    const char* forms[] = {
        "00112233-4455-6677-8899-aabbccddeeff",
        "00112233-4455-6677-8899-AABBCCDDEEFF",
        "00112233445566778899aabbccddeeff",
        "{00112233-4455-6677-8899-aabbccddeeff}",
        "urn:uuid:00112233-4455-6677-8899-AaBbCcDdEeFf",
    };
    for (const char* form : forms) {
        auto parsed = uuid::parse(form);
        // error() may be called only when no value is held; the message is evaluated only if the
        // assertion fails, which also ends the test before parsed is dereferenced.
        ASSERT_TRUE(parsed) << form << ": " << parsed.error().description;
        EXPECT_EQ(parsed->to_string(), canonical) << form;
        EXPECT_EQ(parsed->bytes[0], 0x00);
        EXPECT_EQ(parsed->bytes[15], 0xff);
    }
}

TEST(UuidRead, FaultDescriptions) {
    struct Case {
        const char* text;
        const char* description;
    };
    // Groups count from 0 but characters from 1: the last group starts after 24 characters and `g`
    // is its 11th, hence 35. "0011223-34455-..." still has 32 digits; its groups of 7 and 5 are
    // wrong, and the first one is named.
    const Case cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"0011223344556677", "invalid length: expected length 32 for simple format, found 16"},
        {"00112233-4455-6677-8899", "invalid group count: expected 5, found 4"},
        {"0011223-34455-6677-8899-aabbccddeeff", "invalid group length in group 0: expected 8, found 7"},
        {"00112233-4455-6677-8899-aabbccddeef", "invalid group length in group 4: expected 12, found 11"},
        {"00112233-4455-6677-8899-aabbccddeeg0",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 35"},
        {"URN:UUID:00112233-4455-6677-8899-aabbccddeeff",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
    };
    for (const auto& c : cases) {
        auto parsed = uuid::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().description, c.description) << c.text;
    }
}

}  // namespace
