/*
 * Checks the journal payloads in both directions and the opening of sealed fields. The write tests
 * compare exact text, and the read tests cover round trips, the lenient forms, and faults with
 * their message and column. The opening tests seal plaintext with crypto::encrypt_journal_entry
 * under a chosen key, then check which key opens it and which status a failure gives. Text reaches
 * the parsers through bytes(), a view that does not own its data.
 */
#include "core/command/payloads.hpp"

#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace {

using vantro_core::Checksum;
using vantro_core::JournalEntryStatus;
using vantro_core::Timestamp;
using vantro_core::command::FileMeta;
using vantro_core::command::Location;
using vantro_core::command::SetDescriptionPayload;
using vantro_core::command::SetFilePayload;
using vantro_core::command::SetTitlePayload;
using vantro_core::crypto::AlbumSecret;
namespace command = vantro_core::command;
namespace crypto = vantro_core::crypto;

using vantro_test::may1;

// Borrows the text. A temporary such as file.to_json() lives until the end of the full expression,
// so passing the result straight into a call works, but a span kept from a temporary would dangle.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The text expected for counting<Checksum>(0). With its quotes it takes 46 characters, which the
// columns in the fault table build on.
constexpr std::string_view counting_key_text = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

using vantro_test::counting;
using vantro_test::secret_of;

TEST(PayloadWrite, ByteExact) {
    // 120'000'000 ns must appear as .120, with the trailing zero kept to fill three digits.
    SetFilePayload file{counting<Checksum>(0),
                        FileMeta{"IMG_1.jpg", Timestamp{may1, 120'000'000}, Location{52.37, 4.89}}};
    EXPECT_EQ(file.to_json(), std::string(R"({"fingerprint":")") + std::string(counting_key_text) +
                                  R"(","meta":{"original_file_name":"IMG_1.jpg","capture_time":)"
                                  R"("2024-05-01T10:00:00.120+00:00","location":{"latitude":52.37,"longitude":4.89}}})");
    // An empty capture time and location are left out of meta altogether, unlike an empty
    // description, which is written as null. The extra parentheses keep the macro from splitting
    // its arguments at the commas inside the braces.
    EXPECT_EQ((SetFilePayload{counting<Checksum>(0), FileMeta{"a", {}, {}}}.to_json()),
              std::string(R"({"fingerprint":")") + std::string(counting_key_text) +
                  R"(","meta":{"original_file_name":"a"}})");
    EXPECT_EQ(SetTitlePayload{"Zomer \"24\"\t\xc3\xa9"}.to_json(), "{\"title\":\"Zomer \\\"24\\\"\\t\xc3\xa9\"}");
    EXPECT_EQ(SetDescriptionPayload{"Beach"}.to_json(), R"({"description":"Beach"})");
    EXPECT_EQ(SetDescriptionPayload{std::nullopt}.to_json(), R"({"description":null})");
    EXPECT_EQ(command::nickname_payload_to_json("An\"na\\"), R"("An\"na\\")");

    // Counting down from 255 in steps of one ends at 255 - 31 = 224, so a reversed byte order or a
    // signed reading of the bytes would show.
    EXPECT_EQ(command::album_secret_payload_to_json(counting<AlbumSecret>(255, -1)),
              "[255,254,253,252,251,250,249,248,247,246,245,244,243,242,241,240,239,238,237,236,235,234,233,232,231,"
              "230,229,228,227,226,225,224]");
}

TEST(PayloadRead, RoundTripsAndAllowsWhitespace) {
    // One nanosecond tests the finest time step, and -1.5 and 0.25 have exact binary forms, so the
    // coordinates can be compared for equality.
    SetFilePayload file{counting<Checksum>(0), FileMeta{"IMG_1.jpg", Timestamp{may1, 1}, Location{-1.5, 0.25}}};
    // The parse result is compared directly with the payload: a failed parse counts as unequal, so
    // no separate success check is needed.
    EXPECT_EQ(SetFilePayload::parse_json_bytes(bytes(file.to_json())), file);
    EXPECT_EQ(SetFilePayload::parse_json_bytes(bytes(file.to_json() + " \r\n\t")), file);

    // The title inside x belongs to a skipped member, so it neither counts as a duplicate nor
    // fails for being a number.
    EXPECT_EQ(SetTitlePayload::parse_json_bytes(bytes(R"( {"x":{"title":1},"title":"Zomer"} )" "\n")),
              SetTitlePayload{"Zomer"});
    for (std::string_view text : {R"({})", R"({"description":null})", R"({"other":"x"})"}) {
        EXPECT_EQ(SetDescriptionPayload::parse_json_bytes(bytes(text)), SetDescriptionPayload{std::nullopt}) << text;
    }
    EXPECT_EQ(SetDescriptionPayload::parse_json_bytes(bytes(R"({"description":"Beach"})")),
              SetDescriptionPayload{"Beach"});
    EXPECT_EQ(command::parse_nickname_payload(bytes("\"An\\\"na\\u00e9\" \n")), std::string("An\"na\xc3\xa9"));

    AlbumSecret s = secret_of(7);
    EXPECT_EQ(command::parse_album_secret_payload(bytes(command::album_secret_payload_to_json(s))), s);
}

TEST(PayloadRead, GroupSecretForms) {
    std::string thirty_one = "[";
    // Builds [1,2,...,31], one element short of a full secret. Index 30 must then hold 31, and
    // index 31 the zero fill.
    for (int i = 1; i <= 31; ++i) thirty_one += std::to_string(i) + (i < 31 ? "," : "]");
    auto short_secret = command::parse_album_secret_payload(bytes(thirty_one));
    ASSERT_TRUE(short_secret) << short_secret.error().text();
    EXPECT_EQ(short_secret->bytes[30], 31);
    EXPECT_EQ(short_secret->bytes[31], 0);

    // The characters themselves are the secret: 0 to 9 fill indexes 0 to 9, so index 10 holds the
    // letter a and not the value ten.
    auto from_string = command::parse_album_secret_payload(bytes("\"0123456789abcdef0123456789abcdef\""));
    ASSERT_TRUE(from_string) << from_string.error().text();
    EXPECT_EQ(from_string->bytes[10], 'a');

    struct Case {
        std::string text;
        std::string message;
    };
    // The 33-element array fails before its last element is read: the bracket, 32 digits and 31
    // commas make 64 characters, and the next comma is column 65. A number out of range is
    // reported at its last digit, so 256 gives column 4. The map is refused before anything is
    // consumed, hence column 0. The short string is reported at its closing quote, 31 + 2 = 33.
    const Case cases[] = {
        {"[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]",
         "invalid length 33, expected at most 32 bytes at line 1 column 65"},
        {"[256]", "invalid value: integer `256`, expected u8 at line 1 column 4"},
        {"[-1]", "invalid value: integer `-1`, expected u8 at line 1 column 3"},
        {"[1.5]", "invalid type: floating point `1.5`, expected u8 at line 1 column 4"},
        {"\"0123456789abcdef0123456789abcde\"", "invalid length 31, expected 32 bytes at line 1 column 33"},
        {"{}", "invalid type: map, expected an array of at most 32 bytes at line 1 column 0"},
        {"[1] x", "trailing characters at line 1 column 5"},
    };
    for (const auto& c : cases) {
        auto parsed = command::parse_album_secret_payload(bytes(c.text));
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.message) << c.text;
    }
}

TEST(PayloadRead, Faults) {
    // 33 characters long. Alone in braces it makes 35, the column where the missing fingerprint is
    // reported.
    const std::string meta = R"("meta":{"original_file_name":"a"})";
    // which picks the parser; a value other than file, title or description goes to the nickname
    // parser.
    struct Case {
        std::string which;
        std::string text;
        std::string message;
    };
    // A 32-byte key takes 44 base64 characters and ends in one padding sign. The first text lacks
    // that sign. The next two end in two signs, as 31 bytes (44 characters) and 34 bytes (48
    // characters) do, and both are refused for the leftover bits. The fourth has a hyphen, byte
    // 45, at offset 40, which standard base64 does not use. Each is reported at the closing quote:
    // the 15 characters before the value plus 46 give column 61.
    const Case cases[] = {
        {"file", R"({"fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)" + meta + "}",
         "invalid base64 checksum: Invalid padding at line 1 column 60"},
        {"file", R"({"fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==",)" + meta + "}",
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder. at line 1 column 61"},
        {"file", R"({"fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gIQ==",)" + meta + "}",
         "invalid base64 checksum: Encoded text cannot have a 6-bit remainder. at line 1 column 65"},
        {"file", R"({"fingerprint":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd-h8=",)" + meta + "}",
         "invalid base64 checksum: Invalid byte 45, offset 40. at line 1 column 61"},
        {"file", "{" + meta + "}", "missing field `fingerprint` at line 1 column 35"},
        {"file", std::string(R"({"fingerprint":")") + std::string(counting_key_text) + "\"}",
         "missing field `meta` at line 1 column 62"},
        {"file",
         std::string(R"({"fingerprint":")") + std::string(counting_key_text) + "\"," + meta + "," + meta + "}",
         "duplicate field `meta` at line 1 column 102"},
        {"file", std::string(R"({"fingerprint":")") + std::string(counting_key_text) + "\"," + meta + "}x",
         "trailing characters at line 1 column 97"},
        {"title", R"({"title":"a","title":"b"})", "duplicate field `title` at line 1 column 20"},
        {"title", R"({"name":"a"})", "missing field `title` at line 1 column 12"},
        {"title", R"({"title":null})", "invalid type: null, expected a string at line 1 column 13"},
        {"title", R"({"title":"a"},)", "trailing characters at line 1 column 14"},
        {"title", R"("a")", "invalid type: string \"a\", expected struct SetTitlePayload at line 1 column 3"},
        {"description", R"({"description":"a","description":null})", "duplicate field `description` at line 1 column 32"},
        {"description", R"({"description":5})", "invalid type: integer `5`, expected a string at line 1 column 16"},
        {"nickname", R"({"nickname":"a"})", "invalid type: map, expected a string at line 1 column 0"},
        {"nickname", R"("a" "b")", "trailing characters at line 1 column 5"},
    };
    for (const auto& c : cases) {
        // Kept outside the branches because each parser returns a different result type, and only
        // the message text is common to them.
        std::string message;
        if (c.which == "file") {
            auto parsed = SetFilePayload::parse_json_bytes(bytes(c.text));
            ASSERT_FALSE(parsed) << c.text;
            message = parsed.error().text();
        } else if (c.which == "title") {
            auto parsed = SetTitlePayload::parse_json_bytes(bytes(c.text));
            ASSERT_FALSE(parsed) << c.text;
            message = parsed.error().text();
        } else if (c.which == "description") {
            auto parsed = SetDescriptionPayload::parse_json_bytes(bytes(c.text));
            ASSERT_FALSE(parsed) << c.text;
            message = parsed.error().text();
        } else {
            auto parsed = command::parse_nickname_payload(bytes(c.text));
            ASSERT_FALSE(parsed) << c.text;
            message = parsed.error().text();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }
}

// GoogleTest builds a new fixture for each test, so the payload and the two differing keys start
// out the same every time.
class SetFilePayloadOpen : public ::testing::Test {
protected:
    SetFilePayload payload{counting<Checksum>(0), FileMeta{"IMG_1.jpg", Timestamp{may1, 0}, std::nullopt}};
    AlbumSecret album = secret_of(1);
    AlbumSecret other = secret_of(2);

    // Seals any text under any key, so a test can also produce content that opens correctly but is
    // not a valid payload.
    std::vector<std::uint8_t> sealed(const AlbumSecret& key, std::string_view plaintext) const {
        return crypto::encrypt_journal_entry(key, bytes(plaintext));
    }
};

// The fallback content is tried with an album secret that does not fit it and with none at all;
// both must reach the fallback key. Its added newline shows that whitespace after the value is
// still allowed once the content is decrypted.
TEST_F(SetFilePayloadOpen, UnderTheAlbumSecretOrTheFallbackKey) {
    EXPECT_EQ(SetFilePayload::open(sealed(album, payload.to_json()), album), payload);
    // Content sealed for an album without end-to-end encryption opens with or without the album's secret.
    auto fallback = sealed(crypto::fallback_journal_key(), payload.to_json() + "\n");
    EXPECT_EQ(SetFilePayload::open(fallback, album), payload);
    EXPECT_EQ(SetFilePayload::open(fallback, std::nullopt), payload);
}

TEST_F(SetFilePayloadOpen, FailuresGiveTheEntryStatus) {
    // Sealed under a key that is neither the album's nor the fallback key, so both attempts fail.
    EXPECT_EQ(SetFilePayload::open(sealed(other, payload.to_json()), album),
              std::unexpected(JournalEntryStatus::DecryptFailed));
    // The right key exists but is not passed in, so only the fallback key is tried.
    EXPECT_EQ(SetFilePayload::open(sealed(album, payload.to_json()), std::nullopt),
              std::unexpected(JournalEntryStatus::DecryptFailed));
    EXPECT_EQ(SetFilePayload::open({}, album), std::unexpected(JournalEntryStatus::DecryptFailed));
    // One changed bit in the last byte must make opening fail as a whole, not give altered
    // plaintext that would then be reported as CorruptedJson.
    auto flipped = sealed(album, payload.to_json());
    flipped.back() ^= 1;
    EXPECT_EQ(SetFilePayload::open(flipped, album), std::unexpected(JournalEntryStatus::DecryptFailed));

    // From here on decryption succeeds and parsing fails: the first plaintext lacks the required
    // members, the second has a character after the closing brace.
    EXPECT_EQ(SetFilePayload::open(sealed(album, R"({"title":"x"})"), album),
              std::unexpected(JournalEntryStatus::CorruptedJson));
    EXPECT_EQ(SetFilePayload::open(sealed(album, payload.to_json() + "x"), album),
              std::unexpected(JournalEntryStatus::CorruptedJson));
}

// open_sealed_field stops at decryption, so the expected bytes still include the JSON quotes;
// reading the nickname out of them is a separate step.
TEST(OpenSealedField, TriesTheFallbackKeyAfterTheAlbumSecret) {
    AlbumSecret album = secret_of(9);
    auto under_album = crypto::encrypt_journal_entry(album, bytes("\"Anna\""));
    auto under_fallback = crypto::encrypt_journal_entry(crypto::fallback_journal_key(), bytes("\"Bob\""));
    EXPECT_EQ(command::open_sealed_field(under_album, album), std::vector<std::uint8_t>(bytes("\"Anna\"").begin(),
                                                                                          bytes("\"Anna\"").end()));
    EXPECT_EQ(command::open_sealed_field(under_fallback, album),
              std::vector<std::uint8_t>(bytes("\"Bob\"").begin(), bytes("\"Bob\"").end()));
    // With no album secret only the fallback key is tried, and it does not open a field sealed for
    // the album, so the result is empty.
    EXPECT_EQ(command::open_sealed_field(under_album, std::nullopt), std::nullopt);
}

}  // namespace
