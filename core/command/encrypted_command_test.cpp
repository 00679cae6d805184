/*
 * Checks the JSON form of sealed album commands byte for byte, the leniency allowed in reading,
 * the exact text of failures, and the mapping of wire names to local kinds. The tests are table
 * driven, and most wrap a command in a log entry, so that a row runs through the readers of both
 * the entry and the command. Expected texts are joined from the FP, SEALED and COUNTS literals,
 * which must stay in step with the values defined beside them.
 */
#include "core/command/encrypted_command.hpp"

#include "core/json/write.hpp"
#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantro_core::Resolution;
using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_core::command::EncryptedCommand;
using vantro_core::command::EncryptedCommandLog;
using vantro_core::command::GroupCommandKind;
using vantro_core::command::PieceCounts;
namespace command = vantro_core::command;
using Json = nlohmann::json;

using vantro_test::may1;

// Must print as FP below. Its bytes run 00, 11, 22 up to ff, all different, so a swapped or
// dropped byte shows in the text.
const WebContentFingerprint fingerprint = vantro_test::stepped_fingerprint();
// A macro rather than a constant, because only adjacent literals are joined by the compiler. In
// the rows, `)"` closes a raw string just after an opening JSON quote, FP follows, and the next
// raw string starts with the closing quote.
#define FP "00112233-4455-6677-8899-aabbccddeeff"

// Standard alphabet and padding: 0xfb 0xff -> "+/8=".
const EncryptedCommand::Bytes sealed{0xfb, 0xff};
// The bits 111110 111111 1111 give 62, 63 and, filled up with two zero bits, 60, which are "+",
// "/" and "8". The first two differ in the URL-safe alphabet, so a mix-up of alphabets would show.
#define SEALED "+/8="

// 4'294'967'295 is the largest u32, so a detour through a signed 32-bit number would show. The
// fault table holds the next number up, which must fail.
PieceCounts counts() { return PieceCounts{{{Resolution::Thumbnail, 1}, {Resolution::Original, 4'294'967'295u}}}; }
// "original" comes first although counts() lists the thumbnail first, because keys are sorted on
// writing.
#define COUNTS R"({"original":4294967295,"thumbnail":1})"

// `json` is the text of the command object alone; the test puts the log entry around it.
struct WriteCase {
    EncryptedCommand command;
    std::string json;
};

// Keys sorted at every level; nulls written.
TEST(EncryptedCommandWrite, EveryVariantByteExactAndReadsBack) {
    // Each variant has a row, and JoinGroup has three: no secret is written as null and a secret
    // of zero bytes as an empty string, and the two must stay apart when read back. Nothing forces
    // a new row when a variant is added, so add one by hand.
    const WriteCase cases[] = {
        {{EncryptedCommand::SetFile{sealed, counts()}},
         R"({"content":")" SEALED R"(","piece_counts":)" COUNTS R"(,"type":"SetFile"})"},
        {{EncryptedCommand::SetTitle{sealed}}, R"({"content":")" SEALED R"(","type":"SetTitle"})"},
        {{EncryptedCommand::SetCover{fingerprint}}, R"({"file":")" FP R"(","type":"SetCover"})"},
        {{EncryptedCommand::SetDescription{fingerprint, sealed}},
         R"({"content":")" SEALED R"(","file":")" FP R"(","type":"SetDescription"})"},
        {{EncryptedCommand::Delete{fingerprint}}, R"({"file":")" FP R"(","type":"Delete"})"},
        {{EncryptedCommand::EditFile{fingerprint, sealed, PieceCounts{}}},
         R"({"content":")" SEALED R"(","file":")" FP R"(","piece_counts":{},"type":"EditFile"})"},
        {{EncryptedCommand::SetNickname{-3, sealed}}, R"({"type":"SetNickname","user_id":-3,"value":")" SEALED "\"}"},
        {{EncryptedCommand::SetEcoMode{true}}, R"({"type":"SetEcoMode","value":true})"},
        {{EncryptedCommand::SetLost{fingerprint}}, R"({"file":")" FP R"(","type":"SetLost"})"},
        {{EncryptedCommand::JoinGroup{9223372036854775807, std::nullopt}},
         R"({"group_id":9223372036854775807,"group_secret":null,"type":"JoinGroup"})"},
        {{EncryptedCommand::JoinGroup{5, EncryptedCommand::Bytes{}}},
         R"({"group_id":5,"group_secret":"","type":"JoinGroup"})"},
        {{EncryptedCommand::JoinGroup{5, sealed}}, R"({"group_id":5,"group_secret":")" SEALED R"(","type":"JoinGroup"})"},
        {{EncryptedCommand::SetGroupArchived{5, false}}, R"({"group_id":5,"is_archived":false,"type":"SetGroupArchived"})"},
        {{EncryptedCommand::EnableClientSideEncryption{}}, R"({"type":"EnableClientSideEncryption"})"},
        {{EncryptedCommand::SetOrganisation{4}}, R"({"organisation_id":4,"type":"SetOrganisation"})"},
        {{EncryptedCommand::SetOrganisationName{"Acme \"B\""}}, R"({"name":"Acme \"B\"","type":"SetOrganisationName"})"},
        {{EncryptedCommand::SetPermissions{12, {"SetFile", "Delete"}}},
         R"({"forbidden":["SetFile","Delete"],"type":"SetPermissions","user_id":12})"},
    };
    for (const auto& c : cases) {
        // 250'000'000 nanoseconds print as ".250", the three-digit form of the fraction.
        EncryptedCommandLog log{Timestamp{may1, 250'000'000}, std::nullopt, c.command};
        std::string text = vantro_core::json::to_text(log.to_json());
        EXPECT_EQ(text, R"({"author":null,"command":)" + c.json + R"(,"time":"2024-05-01T10:00:00.250+00:00"})");
        // Reads from parsed text, not from the to_json value, because the two differ inside: the
        // parser stores non-negative integers as unsigned, while to_json puts in signed ids. The
        // reader thus meets 5 as unsigned and -3 as signed, and must take both.
        auto back = EncryptedCommandLog::from_json_value(Json::parse(text));
        ASSERT_TRUE(back) << c.json << ": " << back.error().text();
        EXPECT_EQ(*back, log) << c.json;
    }
    // Covers what the table leaves out: an author written as a number instead of null, and a zero
    // sub-second part, which gives no fraction at all.
    EncryptedCommandLog authored{Timestamp{may1, 0}, 42, {EncryptedCommand::SetEcoMode{false}}};
    EXPECT_EQ(vantro_core::json::to_text(authored.to_json()),
              R"({"author":42,"command":{"type":"SetEcoMode","value":false},"time":"2024-05-01T10:00:00+00:00"})");
}

struct ReadCase {
    std::string text;
    EncryptedCommandLog expected;
};

TEST(EncryptedCommandLogRead, LenientWhereAllowed) {
    // Also the result expected for "12:00:00+02:00", where the offset of two hours is taken off.
    // The row with ".5z" has its own Timestamp, as .5 of a second is 500'000'000 nanoseconds.
    const Timestamp t{may1, 0};
    const std::string time = R"("time":"2024-05-01T10:00:00+00:00")";
    // Gives no author key, so rows built with it expect nullopt. Rows about the author, the time
    // or the array form spell out the whole entry.
    auto entry = [&](const std::string& command) { return "{" + time + R"(,"command":)" + command + "}"; };
    // "file":5 passes under EnableClientSideEncryption because that variant reads no fields; the
    // same value under SetCover is an error in the fault table.
    const ReadCase cases[] = {
        // Unknown keys at both levels are dropped; "type" anywhere.
        {R"({"x":1,"command":{"file":")" FP R"(","extra":[1],"type":"Delete"},"author":7,)" + time + "}",
         {t, 7, {EncryptedCommand::Delete{fingerprint}}}},
        {entry(R"({"type":"EnableClientSideEncryption","file":5})"),
         {t, std::nullopt, {EncryptedCommand::EnableClientSideEncryption{}}}},
        {"{" + time + R"(,"author":null,"command":{"type":"SetEcoMode","value":true}})",
         {t, std::nullopt, {EncryptedCommand::SetEcoMode{true}}}},
        {entry(R"({"type":"JoinGroup","group_id":5})"), {t, std::nullopt, {EncryptedCommand::JoinGroup{5, std::nullopt}}}},
        {entry(R"({"type":"JoinGroup","group_id":5,"group_secret":null})"),
         {t, std::nullopt, {EncryptedCommand::JoinGroup{5, std::nullopt}}}},
        // Padding may be left out.
        {entry(R"({"type":"SetTitle","content":"+/8"})"), {t, std::nullopt, {EncryptedCommand::SetTitle{sealed}}}},
        {entry(R"({"type":"SetCover","file":"00112233-4455-6677-8899-AABBCCDDEEFF"})"),
         {t, std::nullopt, {EncryptedCommand::SetCover{fingerprint}}}},
        {entry(R"({"type":"SetCover","file":"{00112233-4455-6677-8899-aabbccddeeff}"})"),
         {t, std::nullopt, {EncryptedCommand::SetCover{fingerprint}}}},
        {entry(R"({"type":"SetCover","file":"00112233445566778899aabbccddeeff"})"),
         {t, std::nullopt, {EncryptedCommand::SetCover{fingerprint}}}},
        {entry(R"({"type":"SetCover","file":"urn:uuid:00112233-4455-6677-8899-aabbccddeeff"})"),
         {t, std::nullopt, {EncryptedCommand::SetCover{fingerprint}}}},
        {entry(R"({"type":"SetPermissions","user_id":1,"forbidden":[]})"),
         {t, std::nullopt, {EncryptedCommand::SetPermissions{1, {}}}}},
        // Times convert to UTC.
        {R"({"time":"2024-05-01 12:00:00+02:00","command":{"type":"SetEcoMode","value":true}})",
         {t, std::nullopt, {EncryptedCommand::SetEcoMode{true}}}},
        {R"({"time":"2024-05-01t10:00:00.5z","command":{"type":"SetEcoMode","value":true}})",
         {Timestamp{may1, 500'000'000}, std::nullopt, {EncryptedCommand::SetEcoMode{true}}}},
        // The positional form of a log: time, author, command.
        {R"(["2024-05-01T10:00:00+00:00",3,{"type":"SetEcoMode","value":true}])",
         {t, 3, {EncryptedCommand::SetEcoMode{true}}}},
    };
    for (const auto& c : cases) {
        auto log = EncryptedCommandLog::from_json_value(Json::parse(c.text));
        // Must be fatal: *log below may be used only when a value is held.
        ASSERT_TRUE(log) << c.text << ": " << log.error().text();
        EXPECT_EQ(*log, c.expected) << c.text;
    }
}

TEST(EncryptedCommandLogRead, UpperCaseFileIsWrittenBackLowerCase) {
    // A fingerprint keeps bytes, not their spelling, so upper case and missing hyphens are lost:
    // this text does not come back as it was, though the command is the same. The command reader
    // is called directly here, without a log entry.
    auto command = EncryptedCommand::from_json_value(
        Json::parse(R"({"type":"SetLost","file":"00112233445566778899AABBCCDDEEFF"})"));
    ASSERT_TRUE(command);
    EXPECT_EQ(vantro_core::json::to_text(command->to_json()), R"({"file":")" FP R"(","type":"SetLost"})");
}

struct FaultCase {
    std::string text;
    std::string message;
};

// Whole messages are compared. The unknown-variant rows list the names in table order, so adding,
// renaming or reordering variants changes all of them. A UUID fault gets the prefix "UUID parsing
// failed: ", while base64 and time faults come through bare.
TEST(EncryptedCommandLogRead, FaultsNameWhatWasExpected) {
    const std::string time = R"("time":"2024-05-01T10:00:00+00:00")";
    // The entry around the command is valid, so the expected message has to come up from the
    // command's reader through the log's reader unchanged.
    auto entry = [&](const std::string& command) { return "{" + time + R"(,"command":)" + command + "}"; };
    // A valid command for the rows whose fault lies in the time or the author.
    const std::string eco = R"({"type":"SetEcoMode","value":true})";
    // In a raw string `\n` reaches Json::parse as an escape, so the decoder sees character 10, at
    // offset 4 after "+/8=" and at 2 after "+/". Symbols are named by character code: 45 is "-",
    // 57 is "9". "+/9=" fails because "9" stands for 111101, whose last two bits belong to no byte
    // and must be zero. 1e2 is whole but parses as floating point, hence "100.0".
    // 9223372036854775808 is 2^63, one past the i64 range: an integer still, so "invalid value"
    // and not "invalid type".
    const FaultCase cases[] = {
        {entry(R"({"type":"SetVideo","content":"+/8=","piece_counts":{}})"),
         "unknown variant `SetVideo`, expected one of `SetFile`, `SetTitle`, `SetCover`, `SetDescription`, `Delete`, "
         "`EditFile`, `SetNickname`, `SetEcoMode`, `SetLost`, `JoinGroup`, `SetGroupArchived`, "
         "`EnableClientSideEncryption`, `SetOrganisation`, `SetOrganisationName`, `SetPermissions`"},
        {entry(R"({"type":"setEcoMode","value":true})"),
         "unknown variant `setEcoMode`, expected one of `SetFile`, `SetTitle`, `SetCover`, `SetDescription`, `Delete`, "
         "`EditFile`, `SetNickname`, `SetEcoMode`, `SetLost`, `JoinGroup`, `SetGroupArchived`, "
         "`EnableClientSideEncryption`, `SetOrganisation`, `SetOrganisationName`, `SetPermissions`"},
        {entry(R"({"type":"SetFileLocal","album_file_id":1})"),
         "unknown variant `SetFileLocal`, expected one of `SetFile`, `SetTitle`, `SetCover`, `SetDescription`, "
         "`Delete`, `EditFile`, `SetNickname`, `SetEcoMode`, `SetLost`, `JoinGroup`, `SetGroupArchived`, "
         "`EnableClientSideEncryption`, `SetOrganisation`, `SetOrganisationName`, `SetPermissions`"},
        {entry(R"({"value":true})"), "missing field `type`"},
        {entry(R"({"type":["SetEcoMode"],"value":true})"), "invalid type: sequence, expected variant identifier"},
        {entry(R"("SetEcoMode")"),
         "invalid type: string \"SetEcoMode\", expected internally tagged enum EncryptedCommand"},
        {entry(R"({"type":"JoinGroup"})"), "missing field `group_id`"},
        {entry(R"({"type":"JoinGroup","group_id":1.0})"), "invalid type: floating point `1.0`, expected i64"},
        {entry(R"({"type":"JoinGroup","group_id":"7"})"), "invalid type: string \"7\", expected i64"},
        {entry(R"({"type":"SetOrganisation","organisation_id":1e2})"),
         "invalid type: floating point `100.0`, expected i64"},
        {entry(R"({"type":"SetNickname","user_id":9223372036854775808,"value":""})"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"{" + time + R"(,"author":7.0,"command":)" + eco + "}", "invalid type: floating point `7.0`, expected i64"},
        {"{" + time + R"(,"author":"7","command":)" + eco + "}", "invalid type: string \"7\", expected i64"},
        {"{" + time + "}", "missing field `command`"},
        {R"({"command":)" + eco + "}", "missing field `time`"},
        {R"({"time":"2024-05-01T10:00:00","command":)" + eco + "}", "premature end of input"},
        {R"({"time":1714557600,"command":)" + eco + "}", "invalid type: integer `1714557600`, expected a string"},
        {entry(R"({"type":"SetEcoMode","value":1})"), "invalid type: integer `1`, expected a boolean"},
        {entry(R"({"type":"SetTitle","content":"+/8=\n"})"), "Invalid symbol 10, offset 4."},
        {entry(R"({"type":"SetTitle","content":"+/\n8="})"), "Invalid symbol 10, offset 2."},
        {entry(R"({"type":"SetTitle","content":"-_8="})"), "Invalid symbol 45, offset 0."},
        {entry(R"({"type":"SetTitle","content":"+/9="})"), "Invalid last symbol 57, offset 2."},
        {entry(R"({"type":"SetTitle","content":7})"), "invalid type: integer `7`, expected a base64 encoded string"},
        {entry(R"({"type":"JoinGroup","group_id":1,"group_secret":false})"),
         "invalid type: boolean `false`, expected a base64 encoded string"},
        {entry(R"({"type":"SetCover","file":5})"), "invalid type: integer `5`, expected a formatted UUID string"},
        {entry(R"({"type":"SetCover","file":"0011"})"),
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 4"},
        {entry(R"({"type":"SetFile","content":"","piece_counts":[]})"), "invalid type: sequence, expected a map"},
        {entry(R"({"type":"SetFile","content":"","piece_counts":{"Thumbnail":1}})"),
         "unknown variant `Thumbnail`, expected one of `thumbnail`, `screen`, `full`, `original`"},
        {entry(R"({"type":"SetFile","content":"","piece_counts":{"full":-1}})"),
         "invalid value: integer `-1`, expected u32"},
        {entry(R"({"type":"SetFile","content":"","piece_counts":{"full":4294967296}})"),
         "invalid value: integer `4294967296`, expected u32"},
        {entry(R"({"type":"SetFile","content":""})"), "missing field `piece_counts`"},
        {entry(R"({"type":"SetPermissions","user_id":1,"forbidden":"SetFile"})"),
         "invalid type: string \"SetFile\", expected a sequence"},
        {entry(R"({"type":"SetPermissions","user_id":1,"forbidden":[1]})"), "invalid type: integer `1`, expected a string"},
        {entry(R"({"type":"SetOrganisationName","name":null})"), "invalid type: null, expected a string"},
        {R"("entry")", "invalid type: string \"entry\", expected struct EncryptedCommandLog"},
        {R"(["2024-05-01T10:00:00+00:00",null])",
         "invalid length 2, expected struct EncryptedCommandLog with 3 elements"},
    };
    for (const auto& c : cases) {
        auto log = EncryptedCommandLog::from_json_value(Json::parse(c.text));
        // error() needs a failed result, so a text that reads without a fault ends the test here
        // and is printed.
        ASSERT_FALSE(log) << c.text;
        EXPECT_EQ(log.error().text(), c.message) << c.text;
    }
}

TEST(KindFromWireName, ExactNamesOnly) {
    struct Case {
        const char* name;
        std::optional<GroupCommandKind> kind;
    };
    // Sixteen names lead to fifteen kinds, as "SetFile" and "SetVideo" share one. "SetVideo"
    // counts here although it is an unknown variant as a command type. The nullopt rows hold
    // local-only names, a lower-case name and one with a trailing space: nothing is trimmed or
    // case-folded.
    const Case cases[] = {
        {"SetTitle", GroupCommandKind::SetTitle},
        {"SetCover", GroupCommandKind::SetCover},
        {"SetDescription", GroupCommandKind::SetDescription},
        {"SetFile", GroupCommandKind::SetFileLocal},
        {"SetVideo", GroupCommandKind::SetFileLocal},
        {"Delete", GroupCommandKind::Delete},
        {"EditFile", GroupCommandKind::EditFile},
        {"SetNickname", GroupCommandKind::SetNickname},
        {"SetEcoMode", GroupCommandKind::SetEcoMode},
        {"SetLost", GroupCommandKind::SetLost},
        {"JoinGroup", GroupCommandKind::JoinAlbum},
        {"SetGroupArchived", GroupCommandKind::SetAlbumArchived},
        {"EnableClientSideEncryption", GroupCommandKind::EnableClientSideEncryption},
        {"SetOrganisation", GroupCommandKind::SetOrganisation},
        {"SetOrganisationName", GroupCommandKind::SetOrganisationName},
        {"SetPermissions", GroupCommandKind::SetPermissions},
        {"SetFileLocal", std::nullopt},
        {"JoinAlbum", std::nullopt},
        {"SetAlbumArchived", std::nullopt},
        {"settitle", std::nullopt},
        {"SetTitle ", std::nullopt},
        {"", std::nullopt},
    };
    // A mismatch does not stop the loop, so one run shows all wrong names. Comparing optionals
    // needs no check for a value first.
    for (const auto& c : cases) EXPECT_EQ(command::kind_from_wire_name(c.name), c.kind) << c.name;

    // "NotACommand" is dropped without an error: three names give two kinds, still in input order.
    const std::vector<std::string> forbidden{"SetFile", "NotACommand", "Delete"};
    // The parentheses around the vector keep the comma inside its braces from splitting the
    // macro's arguments.
    EXPECT_EQ(command::kinds_from_wire_names(forbidden),
              (std::vector<GroupCommandKind>{GroupCommandKind::SetFileLocal, GroupCommandKind::Delete}));
}

}  // namespace
