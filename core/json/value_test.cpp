/*
 * Checks how parsed JSON values become typed records, and pins the exact error text each kind of
 * bad input gives. Small local records list their fields for value::read_record, which fills them
 * in place, and News nests Piece to reach lists and number-keyed maps. Table-driven tests pass
 * input through error_of, which reduces a read to one string for comparison with the expected
 * message. The single-value readers are called directly to test their ranges and accepted
 * spellings.
 */
#include "core/json/value.hpp"

#include <gtest/gtest.h>

namespace {

namespace value = vantro_core::json::value;
using nlohmann::json;
using vantro_core::Resolution;
using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_core::json::Result;

// Both fields are required. Their order in the list passed to read_record, not in the struct,
// decides which array element goes where and which missing field is reported first.
struct Account {
    std::int64_t user_id = 0;
    std::int64_t master_group_id = 0;
    static Result<Account> from_json_value(const json& v) {
        Account a;
        // The field entries refer to members of the local record, so the record must outlive this
        // call. On failure it may be partly filled and is dropped in favour of the error.
        auto done = value::read_record(v, "Account",
                                       {value::field("user_id", a.user_id), value::field("master_group_id", a.master_group_id)});
        if (!done) return std::unexpected(done.error());
        return a;
    }
};

// Both members are optional, so an empty object is a valid Login. The secret names its reader
// explicitly because its bytes travel as base64 text, while the timestamp is read by its own type.
struct Login {
    std::optional<std::vector<std::uint8_t>> secret;
    std::optional<Timestamp> expires;
    static Result<Login> from_json_value(const json& v) {
        Login l;
        auto done = value::read_record(v, "Login",
                                       {value::optional_field_with("secret", l.secret, value::read_base64_standard),
                                        value::field("expires", l.expires)});
        if (!done) return std::unexpected(done.error());
        return l;
    }
};

struct Piece {
    WebContentFingerprint fingerprint;
    std::uint16_t index = 0;
    static Result<Piece> from_json_value(const json& v) {
        Piece p;
        auto done = value::read_record(v, "Piece", {value::field("fp", p.fingerprint), value::field("index", p.index)});
        if (!done) return std::unexpected(done.error());
        return p;
    }
};

struct News {
    std::int32_t count = 0;
    std::vector<Piece> pieces;
    // JSON object keys are strings, so each key has to parse as a whole signed 64-bit number. The
    // values stay unparsed JSON, which lets entries of different kinds, even null, share one map.
    std::unordered_map<std::int64_t, json> entries;
    static Result<News> from_json_value(const json& v) {
        News n;
        auto done = value::read_record(
            v, "News",
            {value::field("count", n.count), value::field("pieces", n.pieces), value::field("entries", n.entries)});
        if (!done) return std::unexpected(done.error());
        return n;
    }
};

// Success yields "ok" rather than failing here, so a case that is wrongly accepted shows up as a
// plain mismatch against its expected message.
template <typename T>
std::string error_of(const json& v) {
    auto r = T::from_json_value(v);
    return r ? "ok" : r.error().text();
}

TEST(ValueRecord, ObjectAndArrayFormsAndTheirMessages) {
    // The upper-case key holds an array that could not be read as an integer. The read still
    // succeeds, which shows that keys match by exact case and that the value of an unknown key is
    // not type-checked.
    auto both = Account::from_json_value(json::parse(R"({"master_group_id":9,"user_id":7,"USER_ID":[1]})"));
    ASSERT_TRUE(both);
    EXPECT_EQ(both->user_id, 7);
    EXPECT_EQ(both->master_group_id, 9);
    auto array = Account::from_json_value(json::parse("[7,9]"));
    ASSERT_TRUE(array);
    EXPECT_EQ(array->master_group_id, 9);
    // A key given twice keeps its last value.
    EXPECT_EQ(Account::from_json_value(json::parse(R"({"user_id":1,"user_id":2,"master_group_id":3})"))->user_id, 2);

    struct Case {
        const char* text;
        const char* message;
    };
    // Two orders are at work. Missing fields follow the field list, so an empty object names
    // user_id. Present values are read in the object's own order, which nlohmann::json sorts by
    // key, so with two wrong strings the complaint is about "2" from master_group_id. The integer
    // 9223372036854775808 is one above the i64 maximum and is therefore an invalid value, whereas
    // 7.0 is an invalid type although it is whole.
    const Case cases[] = {
        {R"({"user_id":1})", "missing field `master_group_id`"},
        {"{}", "missing field `user_id`"},
        {R"({"USER_ID":1,"master_group_id":2})", "missing field `user_id`"},
        {R"({"user_id":"1","master_group_id":"2"})", "invalid type: string \"2\", expected i64"},
        {R"({"user_id":7.0,"master_group_id":2})", "invalid type: floating point `7.0`, expected i64"},
        {R"({"user_id":9223372036854775808,"master_group_id":2})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"user_id":true,"master_group_id":2})", "invalid type: boolean `true`, expected i64"},
        {"[7]", "invalid length 1, expected struct Account with 2 elements"},
        {"[7,9,11]", "invalid length 3, expected fewer elements in array"},
        {"null", "invalid type: null, expected struct Account"},
        {"\"a\\\"b\"", "invalid type: string \"a\\\"b\", expected struct Account"},
        {"5", "invalid type: integer `5`, expected struct Account"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<Account>(json::parse(c.text)), c.message) << c.text;
    // The i64 minimum is the other edge of the range and must be accepted.
    EXPECT_TRUE(Account::from_json_value(json::parse(R"({"user_id":-9223372036854775808,"master_group_id":0})")));
}

TEST(ValueRecord, OptionalFieldsBase64AndTimestamps) {
    // One field is null and the other absent; both must end as an empty optional.
    auto none = Login::from_json_value(json::parse(R"({"secret":null})"));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->secret);
    EXPECT_FALSE(none->expires);
    // Padding is optional. Three symbols carry 18 bits: A, A, E are 0, 0, 4, giving the bytes 0
    // and 1 with two zero bits left over.
    for (const char* text : {R"({"secret":"AAE"})", R"({"secret":"AAE="})"}) {
        auto l = Login::from_json_value(json::parse(text));
        ASSERT_TRUE(l) << text;
        EXPECT_EQ(l->secret, (std::vector<std::uint8_t>{0, 1}));
    }
    EXPECT_EQ(Login::from_json_value(json::parse(R"({"secret":""})"))->secret, std::vector<std::uint8_t>{});
    // F is 5, binary 000101, so the two unused bits are 01 instead of zero and the text is refused
    // as non-canonical. The 70 in the message is the ASCII code of F and the offset counts from
    // zero.
    EXPECT_EQ(error_of<Login>(json::parse(R"({"secret":"AAF="})")), "Invalid last symbol 70, offset 2.");
    // 32 is the ASCII code of the space; whitespace inside base64 is not skipped.
    EXPECT_EQ(error_of<Login>(json::parse(R"({"secret":"AA E"})")), "Invalid symbol 32, offset 2.");
    // A lone symbol holds six bits, too few for one byte, so the length itself is the error.
    EXPECT_EQ(error_of<Login>(json::parse(R"({"secret":"A"})")), "Invalid input length: 1");
    EXPECT_EQ(error_of<Login>(json::parse(R"({"secret":5})")),
              "invalid type: integer `5`, expected a base64 encoded string");
    // Optional fields may be left out of an object but not out of an array, where position alone
    // identifies a field.
    EXPECT_EQ(error_of<Login>(json::parse("[null]")), "invalid length 1, expected struct Login with 2 elements");

    auto shifted = Login::from_json_value(json::parse(R"({"expires":"2024-05-01T12:00:00+02:00"})"));
    ASSERT_TRUE(shifted);
    // Noon at +02:00 is 10:00 UTC, so the offset is applied before the instant is stored and the
    // original offset does not affect equality.
    EXPECT_EQ(shifted->expires, (Timestamp{1'714'557'600, 0}));
    // A space in place of the T separator is accepted and must give the same instant as the
    // shifted form above.
    auto spaced = Login::from_json_value(json::parse(R"({"expires":"2024-05-01 10:00:00Z"})"));
    EXPECT_EQ(spaced->expires, shifted->expires);
    // A date without a time is refused rather than read as midnight.
    EXPECT_EQ(error_of<Login>(json::parse(R"({"expires":"2024-05-01"})")), "premature end of input");
    EXPECT_EQ(error_of<Login>(json::parse(R"({"expires":5})")), "invalid type: integer `5`, expected a string");
}

TEST(ValueKinds, SmallIntegersFingerprintsAndResolutions) {
    EXPECT_EQ(value::read_u16(json(65535)), 65535);
    // 65536 and -1 lie just outside u16 on either side. Both must be reported as out of range, not
    // wrapped to 0 and 65535.
    EXPECT_EQ(value::read_u16(json(65536)).error().text(), "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(value::read_u16(json(-1)).error().text(), "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(value::read_i32(json(2147483647)), 2147483647);
    // The LL suffix keeps the number 64 bits wide until the reader checks it, one above the i32
    // maximum.
    EXPECT_EQ(value::read_i32(json(2147483648LL)).error().text(), "invalid value: integer `2147483648`, expected i32");
    EXPECT_EQ(value::read_i32(json(5.0)).error().text(), "invalid type: floating point `5.0`, expected i32");

    auto lower = value::read_fingerprint(json("00112233-4455-6677-8899-aabbccddeeff"));
    ASSERT_TRUE(lower);
    // Hyphens and letter case are only spelling: 32 bare upper-case digits must compare equal to
    // the hyphenated lower-case form.
    EXPECT_EQ(value::read_fingerprint(json("00112233445566778899AABBCCDDEEFF")), lower);
    // Only the prefix is compared, so the detail after it may change without breaking this test.
    EXPECT_TRUE(value::read_fingerprint(json("nope")).error().text().starts_with("UUID parsing failed: "));
    EXPECT_EQ(value::read_fingerprint(json(1)).error().text(),
              "invalid type: integer `1`, expected a formatted UUID string");

    EXPECT_EQ(value::read_resolution(json("full")), Resolution::Full);
    // A variant may be a bare string or a map whose single key is the name and whose value is
    // null.
    EXPECT_EQ(value::read_resolution(json::parse(R"({"full":null})")), Resolution::Full);
    const char* unknown = "unknown variant `Full`, expected one of `thumbnail`, `screen`, `full`, `original`";
    // Variant names are case-sensitive, so "Full" is unknown although "full" is listed.
    EXPECT_EQ(value::read_resolution(json("Full")).error().text(), unknown);
    EXPECT_EQ(value::read_resolution(json(2)).error().text(), "invalid type: integer `2`, expected string or map");
    EXPECT_EQ(value::read_resolution(json::parse(R"({"full":1})")).error().text(),
              "invalid type: integer `1`, expected unit");
    // No key and two keys give the same message, since neither picks exactly one variant.
    EXPECT_EQ(value::read_resolution(json::parse("{}")).error().text(),
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(value::read_resolution(json::parse(R"({"full":null,"screen":null})")).error().text(),
              "invalid value: map, expected map with a single key");
}

TEST(ValueKinds, ListsAndMapsByNumber) {
    // The two pieces mix the object form with the array form, and the second also wraps its
    // fingerprint in braces. Index 65535 and key -3 cover the top of u16 and negative map keys.
    auto news = News::from_json_value(json::parse(R"({
        "count": 3,
        "pieces": [{"fp": "00112233-4455-6677-8899-aabbccddeeff", "index": 65535},
                   ["{00112233-4455-6677-8899-aabbccddeeff}", 0]],
        "entries": {"42": null, "-3": {"x": 1}}})"));
    ASSERT_TRUE(news) << news.error().text();
    EXPECT_EQ(news->pieces.size(), 2u);
    EXPECT_EQ(news->pieces[0].index, 65535);
    EXPECT_EQ(news->entries.size(), 2u);
    EXPECT_TRUE(news->entries.at(42).is_null());
    EXPECT_EQ(news->entries.at(-3)["x"], 1);

    struct Case {
        const char* text;
        const char* message;
    };
    // Bad map keys fail in two ways. A sign, space or letter that cannot belong to a number gives
    // the message without a position. Text that scans as a number but breaks a rule gets a column
    // counted inside the key, not the document: "1.5" stops at column 3 and the 19 digits of
    // 9223372036854775808 at column 19. A leading zero, as in "01", is refused at its second
    // digit.
    const Case cases[] = {
        {R"({"count":1,"pieces":null,"entries":{}})", "invalid type: null, expected a sequence"},
        {R"({"count":1,"pieces":[{"fp":"00112233445566778899aabbccddeeff","index":65536}],"entries":{}})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"count":1,"pieces":[["00112233-4455-6677-8899-aabbccddeeff"]],"entries":{}})",
         "invalid length 1, expected struct Piece with 2 elements"},
        {R"({"count":1,"pieces":[],"entries":[]})", "invalid type: sequence, expected a map"},
        {R"({"count":1,"pieces":[],"entries":{" 1":0}})", "invalid value: expected key to be a number in quotes"},
        {R"({"count":1,"pieces":[],"entries":{"+1":0}})", "invalid value: expected key to be a number in quotes"},
        {R"({"count":1,"pieces":[],"entries":{"1 ":0}})", "invalid value: expected key to be a number in quotes"},
        {R"({"count":1,"pieces":[],"entries":{"1x":0}})", "invalid value: expected key to be a number in quotes"},
        {R"({"count":1,"pieces":[],"entries":{"a":0}})", "invalid value: expected key to be a number in quotes"},
        {R"({"count":1,"pieces":[],"entries":{"01":0}})", "invalid number at line 1 column 2"},
        {R"({"count":1,"pieces":[],"entries":{"1.5":0}})",
         "invalid type: floating point `1.5`, expected i64 at line 1 column 3"},
        {R"({"count":1,"pieces":[],"entries":{"9223372036854775808":0}})",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {R"({"count":2147483648,"pieces":[],"entries":{}})", "invalid value: integer `2147483648`, expected i32"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of<News>(json::parse(c.text)), c.message) << c.text;
}

}  // namespace
