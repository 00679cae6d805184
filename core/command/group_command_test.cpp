/*
 * Pins the exact JSON text that a GroupCommandLog is written as, and what its readers accept and
 * refuse. The write tests build a log and compare to_json_text() byte for byte; the table of
 * variants also feeds the text back through parse_json. The two read tables go through
 * from_column_text: one lists texts that must give a known log, the other texts that must give a
 * known message and column. log_text wraps a command in the surrounding log object, so those cases
 * spell out only the command, while their expected columns count from the start of the whole text.
 */
#include "core/command/group_command.hpp"

#include "tests/support/test_values.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantro_core::Timestamp;
using vantro_core::WebContentFingerprint;
using vantro_core::command::GroupCommand;
using vantro_core::command::GroupCommandKind;
using vantro_core::command::GroupCommandLog;
using vantro_core::crypto::AlbumSecret;
using vantro_test::counting;

using vantro_test::may1;

// The same identifier as a value and as text: fingerprint_text is the lower-case, hyphenated
// spelling expected when file_fingerprint is written, so the two must change together.
const WebContentFingerprint file_fingerprint = vantro_test::stepped_fingerprint();
constexpr const char* fingerprint_text = "00112233-4455-6677-8899-aabbccddeeff";

// Both arguments are raw JSON and are pasted in as they stand: 7 gives a number, and a string has
// to bring its own quotes. The text before the command is 46 characters long, so the command
// starts at column 47; rewording this wrapper would shift the columns expected in the fault table.
std::string log_text(const std::string& command, const std::string& author = "null") {
    return R"({"time":"2024-05-01T10:00:00+00:00","command":)" + command + R"(,"author":)" + author + "}";
}

// json holds the command object alone; the loop wraps it with log_text before comparing.
struct GroupWriteCase {
    GroupCommand command;
    std::string json;
};

// Every variant: "type" first, fields in declaration order, nulls written.
TEST(GroupCommandLogWrite, EveryVariantByteExactAndReadsBack) {
    // The first case leaves its raw literal before \xc3\xa9 because a raw string would keep those
    // escapes as backslashes. The accented letter is expected as its two UTF-8 bytes, while the
    // quotes and the newline are expected escaped. 9223372036854775807 is the largest signed
    // 64-bit integer and would lose digits if it passed through a double. The forbidden list takes
    // "SetFile", which is not one of the variants, so its names are not limited to them.
    const GroupWriteCase cases[] = {
        {{GroupCommand::SetTitle{"Zomer \"24\"\n\xc3\xa9"}},
         R"({"type":"SetTitle","new_title":"Zomer \"24\"\n)" "\xc3\xa9\"}"},
        {{GroupCommand::SetCover{7}}, R"({"type":"SetCover","album_file_id":7})"},
        {{GroupCommand::SetDescription{7, std::nullopt}},
         R"({"type":"SetDescription","album_file_id":7,"description":null})"},
        {{GroupCommand::SetDescription{7, "Beach"}},
         R"({"type":"SetDescription","album_file_id":7,"description":"Beach"})"},
        {{GroupCommand::SetFileLocal{9223372036854775807}},
         R"({"type":"SetFileLocal","album_file_id":9223372036854775807})"},
        {{GroupCommand::Delete{file_fingerprint}}, std::string(R"({"type":"Delete","file":")") + fingerprint_text + "\"}"},
        {{GroupCommand::EditFile{file_fingerprint, 3}},
         std::string(R"({"type":"EditFile","file":")") + fingerprint_text + R"(","album_file_id":3})"},
        {{GroupCommand::SetNickname{-12, "Anna"}}, R"({"type":"SetNickname","user_id":-12,"value":"Anna"})"},
        {{GroupCommand::SetEcoMode{true}}, R"({"type":"SetEcoMode","value":true})"},
        {{GroupCommand::SetLost{file_fingerprint}}, std::string(R"({"type":"SetLost","file":")") + fingerprint_text + "\"}"},
        {{GroupCommand::JoinAlbum{5, std::nullopt}}, R"({"type":"JoinAlbum","album_id":5,"album_secret":null})"},
        {{GroupCommand::JoinAlbum{5, counting<AlbumSecret>(0, 8)}},
         R"({"type":"JoinAlbum","album_id":5,"album_secret":[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,)"
         R"(128,136,144,152,160,168,176,184,192,200,208,216,224,232,240,248]})"},
        {{GroupCommand::SetAlbumArchived{5, false}}, R"({"type":"SetAlbumArchived","album_id":5,"is_archived":false})"},
        {{GroupCommand::EnableClientSideEncryption{}}, R"({"type":"EnableClientSideEncryption"})"},
        {{GroupCommand::SetOrganisation{4}}, R"({"type":"SetOrganisation","organisation_id":4})"},
        {{GroupCommand::SetOrganisationName{"Acme"}}, R"({"type":"SetOrganisationName","name":"Acme"})"},
        {{GroupCommand::SetPermissions{12, {}}}, R"({"type":"SetPermissions","user_id":12,"forbidden":[]})"},
        {{GroupCommand::SetPermissions{12, {"SetFile", "Delete"}}},
         R"({"type":"SetPermissions","user_id":12,"forbidden":["SetFile","Delete"]})"},
    };
    for (const auto& c : cases) {
        // The empty author matches the default "null" of log_text.
        GroupCommandLog log{Timestamp{may1, 0}, c.command, std::nullopt};
        EXPECT_EQ(log.to_json_text(), log_text(c.json));
        // Reading back shows that the text carries enough to rebuild an equal log. ASSERT_TRUE
        // guards the dereference below and ends the whole test at the first text that fails to
        // parse.
        auto back = GroupCommandLog::parse_json(log.to_json_text());
        ASSERT_TRUE(back) << c.json << ": " << back.error().text();
        EXPECT_EQ(*back, log) << c.json;
    }
}

// The fraction has the fewest digits out of three, six or nine that lose nothing: 250'000'000 ns
// gives .250, 1'000 ns gives .000001 and 1 ns gives .000000001. A whole second has no fraction at
// all, as the time in log_text shows.
TEST(GroupCommandLogWrite, TimeFractionAndAuthor) {
    GroupCommand cover{GroupCommand::SetCover{1}};
    struct Case {
        std::uint32_t nanos;
        const char* time;
    };
    const Case cases[] = {{250'000'000, "2024-05-01T10:00:00.250+00:00"},
                          {1'000, "2024-05-01T10:00:00.000001+00:00"},
                          {1, "2024-05-01T10:00:00.000000001+00:00"}};
    for (const auto& c : cases) {
        GroupCommandLog log{Timestamp{may1, c.nanos}, cover, 42};
        EXPECT_EQ(log.to_json_text(), std::string(R"({"time":")") + c.time +
                                          R"(","command":{"type":"SetCover","album_file_id":1},"author":42})");
    }
}

// Samples the first, fourth, tenth and last of the fifteen variants, counted in the order in which
// the unknown-variant message lists them. If kind() goes by position, an entry inserted into only
// the enum or only the variant would push the later kinds out of step, and the last check would
// show it.
TEST(GroupCommandKindOfVariant, FollowsDeclarationOrder) {
    EXPECT_EQ((GroupCommand{GroupCommand::SetTitle{}}.kind()), GroupCommandKind::SetTitle);
    EXPECT_EQ((GroupCommand{GroupCommand::SetFileLocal{}}.kind()), GroupCommandKind::SetFileLocal);
    EXPECT_EQ((GroupCommand{GroupCommand::JoinAlbum{}}.kind()), GroupCommandKind::JoinAlbum);
    EXPECT_EQ((GroupCommand{GroupCommand::SetPermissions{}}.kind()), GroupCommandKind::SetPermissions);
}

// text is the complete column value, not only the command as in GroupWriteCase.
struct GroupReadCase {
    std::string text;
    GroupCommandLog expected;
};

TEST(GroupCommandLogRead, LenientWhereAllowed) {
    // thirty_one stops at 240 = 30 * 8, one element short. The full counting secret ends in 248,
    // so its last byte is cleared to the zero expected for the absent element.
    AlbumSecret short_secret = counting<AlbumSecret>(0, 8);
    short_secret.bytes[31] = 0;
    std::string thirty_one = "[0,8,16,24,32,40,48,56,64,72,80,88,96,104,112,120,128,136,144,152,160,168,176,184,"
                             "192,200,208,216,224,232,240]";
    // An absent description, album_secret or author reads the same as null. File identifiers in
    // braces, without hyphens or in upper case still give file_fingerprint. In the offset case
    // 12:00:00.5 at +02:00 becomes 10:00:00 UTC with 500'000'000 ns, and a space stands in for the
    // T. The positional form takes its elements in the order time, command, author.
    const GroupReadCase cases[] = {
        // "type" last, unknown members skipped, whitespace around and after.
        {" {\"command\" : {\"value\":\"Anna\",\"x\":[{\"y\":null}],\"user_id\":3,\"type\":\"SetNickname\"},\n"
         "  \"extra\":1, \"time\":\"2024-05-01T10:00:00+00:00\"} \r\n\t",
         {Timestamp{may1, 0}, {GroupCommand::SetNickname{3, "Anna"}}, std::nullopt}},
        // Extra members of EnableClientSideEncryption are ignored, whatever their type.
        {log_text(R"({"type":"EnableClientSideEncryption","album_file_id":"x","value":[]})", "7"),
         {Timestamp{may1, 0}, {GroupCommand::EnableClientSideEncryption{}}, 7}},
        {log_text(R"({"type":"SetDescription","album_file_id":7})"),
         {Timestamp{may1, 0}, {GroupCommand::SetDescription{7, std::nullopt}}, std::nullopt}},
        {log_text(R"({"type":"JoinAlbum","album_id":5})"),
         {Timestamp{may1, 0}, {GroupCommand::JoinAlbum{5, std::nullopt}}, std::nullopt}},
        {log_text(R"({"type":"JoinAlbum","album_id":5,"album_secret":)" + thirty_one + "}"),
         {Timestamp{may1, 0}, {GroupCommand::JoinAlbum{5, short_secret}}, std::nullopt}},
        {log_text(R"({"type":"SetLost","file":"{00112233-4455-6677-8899-AABBCCDDEEFF}"})"),
         {Timestamp{may1, 0}, {GroupCommand::SetLost{file_fingerprint}}, std::nullopt}},
        {log_text(R"({"type":"Delete","file":"00112233445566778899AABBCCDDEEFF"})"),
         {Timestamp{may1, 0}, {GroupCommand::Delete{file_fingerprint}}, std::nullopt}},
        // Offsets are converted to UTC.
        {R"({"time":"2024-05-01T10:00:00Z","command":{"type":"SetCover","album_file_id":1}})",
         {Timestamp{may1, 0}, {GroupCommand::SetCover{1}}, std::nullopt}},
        {R"({"time":"2024-05-01 12:00:00.5+02:00","command":{"type":"SetCover","album_file_id":1},"author":null})",
         {Timestamp{may1, 500'000'000}, {GroupCommand::SetCover{1}}, std::nullopt}},
        // The positional form.
        {R"(["2024-05-01T10:00:00+00:00",{"type":"SetEcoMode","value":false},9])",
         {Timestamp{may1, 0}, {GroupCommand::SetEcoMode{false}}, 9}},
    };
    for (const auto& c : cases) {
        // from_column_text reports failure as a finished string, so error() is streamed directly,
        // unlike the error of parse_json, which needs text().
        auto log = GroupCommandLog::from_column_text(c.text);
        ASSERT_TRUE(log) << c.text << ": " << log.error();
        EXPECT_EQ(*log, c.expected) << c.text;
    }
}

// Writing goes from the parsed value and not from the source text, so the upper-case spelling is
// lost: reading a log and writing it again can change its bytes while the log stays equal.
TEST(GroupCommandLogRead, UpperCaseFileIsWrittenBackLowerCase) {
    auto log = GroupCommandLog::parse_json(log_text(R"({"type":"SetLost","file":"00112233-4455-6677-8899-AABBCCDDEEFF"})"));
    ASSERT_TRUE(log);
    EXPECT_EQ(log->to_json_text(), log_text(std::string(R"({"type":"SetLost","file":")") + fingerprint_text + "\"}"));
}

// message leaves out the prefix that from_column_text adds; the loop puts it in front.
struct GroupFaultCase {
    std::string text;
    std::string message;
};

// Variant names match by exact case, so setcover is as unknown as SetVideo. Numbers are not
// converted: "7", 7.0 and 1e3 all fail for an i64, the last although its value is whole.
// 9223372036854775808 is one past the largest i64 and is reported as an invalid value, not as an
// invalid type. A time without an offset counts as ending too early.
TEST(GroupCommandLogRead, FaultsNameTheProblemAndPosition) {
    // cover is 37 characters long and t is 34, and the columns of the hand-built texts follow from
    // that. In the first case the opening {"command": takes 11, cover brings it to 48, and the
    // closing brace, where the missing time is reported, is column 49.
    const std::string cover = R"({"type":"SetCover","album_file_id":1})";
    const std::string t = R"("time":"2024-05-01T10:00:00+00:00")";
    // The column tells when a fault is noticed. A repeated time, author or type is reported at the
    // closing quote of the second name, before its value. Faults in the command's other fields are
    // reported at the command's closing brace: the album_file_id 1.0 ends at column 84, but the
    // message says 85. The author lies outside the command, so 7.0 is reported at its own end, 83
    // + 10 + 3 = 96.
    const GroupFaultCase cases[] = {
        {R"({"command":)" + cover + "}", "missing field `time` at line 1 column 49"},
        {"{" + t + "}", "missing field `command` at line 1 column 36"},
        {"{" + t + ",\"author\":1,\"command\":" + cover + ",\"author\":2}",
         "duplicate field `author` at line 1 column 103"},
        {"{" + t + "," + t + "}", "duplicate field `time` at line 1 column 42"},
        {log_text(R"({"type":"SetCover","type":"SetCover","album_file_id":1})"),
         "duplicate field `type` at line 1 column 71"},
        {log_text(R"({"type":"SetCover","album_file_id":1,"album_file_id":2})"),
         "duplicate field `album_file_id` at line 1 column 101"},
        {log_text(R"({"album_file_id":1})"), "missing field `type` at line 1 column 65"},
        {log_text(R"({"type":"SetCover"})"), "missing field `album_file_id` at line 1 column 65"},
        {log_text(R"({"type":"setcover","album_file_id":1})"),
         "unknown variant `setcover`, expected one of `SetTitle`, `SetCover`, `SetDescription`, `SetFileLocal`, "
         "`Delete`, `EditFile`, `SetNickname`, `SetEcoMode`, `SetLost`, `JoinAlbum`, `SetAlbumArchived`, "
         "`EnableClientSideEncryption`, `SetOrganisation`, `SetOrganisationName`, `SetPermissions` at line 1 "
         "column 64"},
        {log_text(R"({"type":"SetVideo"})"),
         "unknown variant `SetVideo`, expected one of `SetTitle`, `SetCover`, `SetDescription`, `SetFileLocal`, "
         "`Delete`, `EditFile`, `SetNickname`, `SetEcoMode`, `SetLost`, `JoinAlbum`, `SetAlbumArchived`, "
         "`EnableClientSideEncryption`, `SetOrganisation`, `SetOrganisationName`, `SetPermissions` at line 1 "
         "column 64"},
        {log_text(R"({"type":3})"), "invalid type: integer `3`, expected variant identifier at line 1 column 55"},
        {log_text(R"("SetCover")"),
         "invalid type: string \"SetCover\", expected internally tagged enum GroupCommand at line 1 column 56"},
        {log_text(R"({"type":"SetCover","album_file_id":1.0})"),
         "invalid type: floating point `1.0`, expected i64 at line 1 column 85"},
        {log_text(R"({"type":"SetCover","album_file_id":"7"})"),
         "invalid type: string \"7\", expected i64 at line 1 column 85"},
        {log_text(R"({"type":"SetCover","album_file_id":1e3})"),
         "invalid type: floating point `1000.0`, expected i64 at line 1 column 85"},
        {log_text(R"({"type":"SetCover","album_file_id":9223372036854775808})"),
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 101"},
        {log_text(cover, "7.0"), "invalid type: floating point `7.0`, expected i64 at line 1 column 96"},
        {log_text(cover, "\"7\""), "invalid type: string \"7\", expected i64 at line 1 column 96"},
        {log_text(R"({"type":"SetEcoMode","value":1})"), "invalid type: integer `1`, expected a boolean at line 1 column 77"},
        {log_text(R"({"type":"SetLost","file":"0011"})"),
         "UUID parsing failed: invalid length: expected length 32 for simple format, found 4 at line 1 column 78"},
        {log_text(R"({"type":"SetPermissions","user_id":1,"forbidden":"SetFile"})"),
         "invalid type: string \"SetFile\", expected a sequence at line 1 column 105"},
        {log_text(R"({"type":"JoinAlbum","album_id":5,"album_secret":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,)"
                  R"(0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"),
         "invalid length 33, expected at most 32 bytes at line 1 column 162"},
        {log_text(R"({"type":"JoinAlbum","album_id":5,"album_secret":[256]})"),
         "invalid value: integer `256`, expected u8 at line 1 column 100"},
        {R"({"time":"2024-05-01T10:00:00","command":)" + cover + "}",
         "premature end of input at line 1 column 29"},
        {R"({"time":1714557600,"command":)" + cover + "}",
         "invalid type: integer `1714557600`, expected a string at line 1 column 18"},
        {log_text(cover) + "{}", "trailing characters at line 1 column 99"},
        {log_text(cover) + " x", "trailing characters at line 1 column 100"},
        {"\"SetCover\"", "invalid type: string \"SetCover\", expected struct GroupCommandLog at line 1 column 10"},
        {"", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto log = GroupCommandLog::from_column_text(c.text);
        ASSERT_FALSE(log) << c.text;
        // The message is compared whole, including the space before the colon in the prefix.
        EXPECT_EQ(log.error(), "GroupCommandLog column invalid : " + c.message) << c.text;
    }
}

}  // namespace
