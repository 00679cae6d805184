/*
 * Pins down what the strict JSON reader accepts, the exact wording of its errors and the line and
 * column they name. Sample, Command and Log each give the reader a read_json hook listing their
 * fields; parse_text runs a whole text through such a hook and yields a value or an error.
 * Messages are compared in full, so a change of wording, or of the moment when a position is
 * taken, fails here. Some tests read a value captured out of an outer record, whose errors must
 * borrow the outer reader's position. The tests share no state and can run in any order.
 */
#include "core/json/strict.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace strict = vantro_core::json::strict;
using vantro_core::Timestamp;
using vantro_core::json::Result;

// A small record: "a" required integer, "b" optional text.
struct Sample {
    std::int64_t a = 0;
    // Stays none both when the key is absent and when it holds null, so the two can't be told
    // apart afterwards.
    std::optional<std::string> b;

    // The order of the fields matters for the array form: [7,"y"] puts 7 in a and "y" in b. The
    // fields write into the local s, which is returned only once done shows that the read
    // succeeded.
    static Result<Sample> read_json(strict::Reader& r) {
        Sample s;
        auto done = strict::read_struct(r, "Sample", {strict::field("a", s.a), strict::field("b", s.b)});
        if (!done) return std::unexpected(done.error());
        return s;
    }
};

// Success becomes "ok", so a text that wrongly parses shows up as a message mismatch instead of an
// access to an error that isn't there.
std::string error_text(std::string_view text) {
    auto parsed = strict::parse_text<Sample>(text);
    if (parsed) return "ok";
    return parsed.error().text();
}

TEST(StrictRecord, ReadsObjectAndArrayForms) {
    // The unknown zz holds a nested array and object, which must be skipped whole for the reader
    // to reach a behind it.
    auto full = strict::parse_text<Sample>(R"( {"b":"x", "zz":[1,{"q":null}], "a":-4} )");
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(full->a, -4);
    EXPECT_EQ(full->b, "x");

    auto nulled = strict::parse_text<Sample>(R"({"a":1,"b":null})");
    ASSERT_TRUE(nulled);
    EXPECT_FALSE(nulled->b);
    // The newline after the closing brace counts as whitespace, not as trailing characters.
    auto absent = strict::parse_text<Sample>("{\"a\":1}\n");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->b);

    auto array = strict::parse_text<Sample>(R"([7,"y"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->a, 7);
    EXPECT_EQ(array->b, "y");
}

// Size decides how an integer fails: 9223372036854775808 is one above the i64 maximum but still an
// integer, hence an invalid value, while 18446744073709551616 no longer fits 64 bits and is taken
// as floating point, an invalid type. -0 is floating point too, since an integer can't keep its
// sign.
TEST(StrictRecord, FaultMessagesWithPositions) {
    struct Case {
        // Owns its bytes because the last case is joined at run time from two runs of 200
        // brackets.
        std::string text;
        const char* message;
    };
    // Columns count from 1, and 0 means nothing was read. In {"a":1,"a":2} the second key ends at
    // byte 10, where the duplicate is noticed before its value is read. A scalar of the wrong type
    // is named at its last byte, but an array before its bracket is taken: {"a":[1]} gives 5
    // although the bracket is byte 6.
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a` at line 1 column 10"},
        {R"({"a":1,"b":null,"b":"x"})", "duplicate field `b` at line 1 column 19"},
        {"{}", "missing field `a` at line 1 column 2"},
        {R"({"b":"x"} )", "missing field `a` at line 1 column 9"},
        {R"({"a":1} x)", "trailing characters at line 1 column 9"},
        {R"({"a":1}{})", "trailing characters at line 1 column 8"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"a":"x"})", "invalid type: string \"x\", expected i64 at line 1 column 8"},
        {R"({"a":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 8"},
        {R"({"a":"7"})", "invalid type: string \"7\", expected i64 at line 1 column 8"},
        {R"({"a":null})", "invalid type: null, expected i64 at line 1 column 9"},
        {R"({"a":[1]})", "invalid type: sequence, expected i64 at line 1 column 5"},
        {R"({"a":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 24"},
        {R"({"a":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 25"},
        {R"({"a":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 7"},
        {R"({"a":01})", "invalid number at line 1 column 7"},
        {R"({"a":1e400})", "number out of range at line 1 column 10"},
        {R"({"a":1,"b":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":null})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1,"z":[1,tru]})", "expected ident at line 1 column 18"},
        {R"({"a":1,"z":[1 2]})", "expected `,` or `]` at line 1 column 15"},
        {R"({"a":1,"z":{3:1}})", "key must be a string at line 1 column 13"},
        {R"({"a":1,"b":"x)", "EOF while parsing a string at line 1 column 13"},
        {R"({"a":1,"b":"\q"})", "invalid escape at line 1 column 14"},
        {"{\"a\":1,\"b\":\"x\ty\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"{\"a\":1,\"b\":\"\xff\"}", "invalid unicode code point at line 1 column 14"},
        {R"({"a":1,"b":"\ud800"})", "unexpected end of hex escape at line 1 column 19"},
        {R"({"a":1,"b":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 18"},
        {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        {R"("hello")", "invalid type: string \"hello\", expected struct Sample at line 1 column 7"},
        {"[1]", "invalid length 1, expected struct Sample with 2 elements at line 1 column 3"},
        {R"([1,"x",3])", "trailing characters at line 1 column 8"},
        {"{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
        {"{\"a\":1,\"z\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "recursion limit exceeded at line 1 column 138"},
    };
    // In the last case 11 bytes precede the brackets, so column 138 is the 127th bracket. With the
    // outer object already open that would be the 128th level, which is refused even under an
    // unknown key.
    for (const auto& c : cases) EXPECT_EQ(error_text(c.text), c.message) << c.text;
}

TEST(StrictRecord, EscapesAreDecoded) {
    // The raw literal hands the escapes to the reader undecoded. The surrogate pair joins into one
    // code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8.
    auto parsed = strict::parse_text<Sample>(R"({"a":1,"b":"\u00e9\ud83d\ude00\n\/"})");
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->b, "\xc3\xa9\xf0\x9f\x98\x80\n/");
}

TEST(StrictValues, IntegerKindsAndTimestamps) {
    // The kinds are tried at a limit or one step past it: 4294967295 is the largest u32 and
    // 4294967296 is refused, as are -1 for u32, 65536 for u16 and -2147483649 for i32.
    EXPECT_EQ(strict::parse_text<std::uint32_t>("4294967295"), 4294967295u);
    EXPECT_EQ(strict::parse_text<std::uint32_t>("4294967296").error().text(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(strict::parse_text<std::uint32_t>("-1").error().text(),
              "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(strict::parse_text<std::uint16_t>("65536").error().text(),
              "invalid value: integer `65536`, expected u16 at line 1 column 5");
    EXPECT_EQ(strict::parse_text<std::int32_t>("-2147483649").error().text(),
              "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    EXPECT_EQ(strict::parse_text<double>("12"), 12.0);
    EXPECT_EQ(strict::parse_text<std::vector<std::int64_t>>("[1, 2 ,3]"), (std::vector<std::int64_t>{1, 2, 3}));
    // The brace is not consumed before the type is refused, hence column 0. The scalar 12 read as
    // a Timestamp below is consumed first and gives column 2.
    EXPECT_EQ(strict::parse_text<std::vector<std::int64_t>>("{}").error().text(),
              "invalid type: map, expected a sequence at line 1 column 0");

    // The offset is subtracted to reach UTC: 12:20:30+02:00 is 10:20:30, which is 37230 seconds
    // after midnight, and 1705276800 + 37230 = 1705314030.
    auto time = strict::parse_text<Timestamp>(R"("2024-01-15T12:20:30+02:00")");
    ASSERT_TRUE(time);
    EXPECT_EQ(*time, (Timestamp{1'705'314'030, 0}));
    // The date fault is placed at the closing quote, byte 12, not at the spot inside the string
    // where the date breaks off.
    EXPECT_EQ(strict::parse_text<Timestamp>(R"("2024-01-15")").error().text(),
              "premature end of input at line 1 column 12");
    EXPECT_EQ(strict::parse_text<Timestamp>("12").error().text(),
              "invalid type: integer `12`, expected a string at line 1 column 2");
}

TEST(StrictCapture, CapturedValueErrorsTakeTheOuterPosition) {
    // A value captured whole (as for a tagged record) is read again without
    // positions; its error gets the position where the outer reader stands.
    strict::Reader outer(R"({"command": {"a": "x"}, "n": 1})");
    std::string inner_error;
    auto done = strict::read_struct(
        outer, "Outer",
        {strict::Field{"command", false, [&](strict::Reader& r) -> Result<void> {
                           auto captured = r.capture_value();
                           if (!captured) return std::unexpected(captured.error());
                           // Columns counted from the start of the captured text would mislead
                           // someone looking at the whole text, so this reader reports none.
                           strict::Reader inner(*captured, strict::Reader::Positions::Off);
                           auto sample = Sample::read_json(inner);
                           if (!sample) return std::unexpected(sample.error());
                           return {};
                       }}});
    ASSERT_FALSE(done);
    // Column 22 is the closing brace of the captured object. The faulty string itself ends one
    // byte earlier, at 21.
    EXPECT_EQ(done.error().text(), "invalid type: string \"x\", expected i64 at line 1 column 22");
}

TEST(StrictValues, FingerprintsAndBase64) {
    using vantro_core::WebContentFingerprint;
    auto lower = strict::parse_text<WebContentFingerprint>(R"("00112233-4455-6677-8899-aabbccddeeff")");
    ASSERT_TRUE(lower);
    // Neither the urn:uuid: prefix nor the letter case affects the value.
    EXPECT_EQ(strict::parse_text<WebContentFingerprint>(R"("urn:uuid:00112233-4455-6677-8899-AABBCCDDEEFF")"), lower);
    EXPECT_EQ(strict::parse_text<WebContentFingerprint>(R"("0011")").error().text(),
              "UUID parsing failed: invalid length: expected length 32 for simple format, found 4 at line 1 column 6");
    EXPECT_EQ(strict::parse_text<WebContentFingerprint>("7").error().text(),
              "invalid type: integer `7`, expected a formatted UUID string at line 1 column 1");

    namespace b64 = vantro_core::codec::base64;
    auto read_std = [](strict::Reader& r) { return strict::read_base64(r, b64::Alphabet::Standard); };
    // Three symbols without padding carry 18 bits: 000000 000000 000100. The first 16 give the
    // bytes 0 and 1, and the two left over are zero.
    EXPECT_EQ(strict::parse_text(std::string_view(R"("AAE")"), read_std), (b64::Bytes{0, 1}));
    std::optional<b64::Bytes> secret;
    // JSON decoding comes before base64: the escape turns into a newline, byte 10, which is what
    // the decoder rejects at offset 2.
    strict::Reader reader(R"({"secret":"AA\nE"})");
    auto done = strict::read_struct(reader, "P", {strict::optional_field_with("secret", secret, read_std)});
    ASSERT_FALSE(done);
    // The string's closing quote is byte 17; the error is named at the record's closing brace
    // after it.
    EXPECT_EQ(done.error().text(), "Invalid symbol 10, offset 2. at line 1 column 18");
}

// A tagged record in the way album commands use one: {"type": name, fields...}.
struct Command {
    // Index into names in read_json: 0 is SetCover, 1 is EnableEncryption. Reordering names would
    // break the test for 0 there.
    std::size_t variant = 0;
    std::int64_t id = 0;

    static Result<Command> read_json(strict::Reader& r) {
        static constexpr std::string_view names[] = {"SetCover", "EnableEncryption"};
        // The tag may stand behind the fields, so the object is gone through before they are read;
        // the result holds the matched index and the content for the second read.
        auto tagged = strict::read_tagged(r, "internally tagged enum Command", "type", names);
        if (!tagged) return std::unexpected(tagged.error());
        Command c{tagged->variant, 0};
        // The content of the other variant is not looked at, so a wrong type in it can't fail the
        // read.
        if (c.variant == 0) {
            strict::Reader fields(tagged->content, strict::Reader::Positions::Off);
            auto done = strict::read_struct(fields, "SetCover", {strict::field("id", c.id)});
            if (!done) return std::unexpected(done.error());
        }
        return c;
    }
};

// Places a Command inside an outer record, so that errors from its captured content have an outer
// position to take.
struct Log {
    Command command;
    static Result<Log> read_json(strict::Reader& r) {
        Log l;
        auto done = strict::read_struct(r, "Log", {strict::field("command", l.command)});
        if (!done) return std::unexpected(done.error());
        return l;
    }
};

TEST(StrictTagged, TagInAnyPositionAndFaults) {
    auto later = strict::parse_text<Log>(R"({"command":{"id":5,"extra":[1],"type":"SetCover"}})");
    ASSERT_TRUE(later) << later.error().text();
    EXPECT_EQ(later->command.variant, 0u);
    EXPECT_EQ(later->command.id, 5);
    // Here id is text where SetCover would want an integer, yet the read succeeds.
    auto bare = strict::parse_text<Log>(R"({"command":{"type":"EnableEncryption","id":"ignored"}})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->command.variant, 1u);

    struct Case {
        const char* text;
        const char* message;
    };
    // Faults in the tag keep their own spot: the second type key ends at byte 36. Faults from the
    // captured fields get the outer reader's position at the end of the text: 45 for the repeated
    // id, 31 for the missing one.
    const Case cases[] = {
        {R"({"command":{"type":"setcover","id":1}})",
         "unknown variant `setcover`, expected `SetCover` or `EnableEncryption` at line 1 column 29"},
        {R"({"command":{"type":1}})", "invalid type: integer `1`, expected variant identifier at line 1 column 20"},
        {R"({"command":{"id":1}})", "missing field `type` at line 1 column 19"},
        {R"({"command":{"type":"SetCover","type":"SetCover"}})", "duplicate field `type` at line 1 column 36"},
        {R"({"command":"SetCover"})",
         "invalid type: string \"SetCover\", expected internally tagged enum Command at line 1 column 21"},
        {R"({"command":{"type":"SetCover","id":1,"id":2}})", "duplicate field `id` at line 1 column 45"},
        {R"({"command":{"type":"SetCover"}})", "missing field `id` at line 1 column 31"},
    };
    for (const auto& c : cases) {
        auto parsed = strict::parse_text<Log>(c.text);
        // Stops the test at a text that wrongly parses, because the next line needs an error to
        // read.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.message) << c.text;
    }
}

TEST(StrictUtf8, WellFormedAcrossLongAsciiRuns) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Faults and multibyte characters follow runs of 7 to 16 ASCII bytes, to catch a check that
    // handles such runs in blocks. Some literals are split because a hex escape would otherwise
    // swallow the digits behind it. The surrogate case encodes U+D800, and the one above the range
    // U+110000.
    const Case cases[] = {
        {"", true},
        {"0123456789abcdef", true},
        {"0123456789abcdef\xc3\xa9", true},
        {"01234567\xf0\x9f\x93\xb7" "89abcdefgh", true},
        {"0123456789abcdef\xff", false},
        {"01234567\xc0\xaf" "01234567", false},           // overlong
        {"0123456789\xed\xa0\x80" "0123456", false},     // surrogate
        {"012345678901234\xf4\x90\x80\x80", false},     // above U+10FFFF
        {"0123456789abcde\xe2\x82", false},               // cut short
        {"0123456\x80" "89abcdefghijklmnop", false},       // lone continuation byte
    };
    for (const auto& c : cases) EXPECT_EQ(strict::is_valid_utf8(c.text), c.valid) << c.text;
}

}  // namespace
