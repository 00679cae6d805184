/*
 * Checks the readers of the synchronisation answers against literal JSON texts. Each test first
 * reads well-formed answers and compares the records, then runs a table of cases through
 * answer_outcome and compares the message each text gives. The helpers at the top supply one
 * ticket both as JSON text and as the record it must become, and the tests splice that text into
 * larger answers. The expected messages are compared literally, so rewording a reader's message
 * breaks these tests.
 */
#include "core/client/sync_records.hpp"

#include "core/codec/uuid.hpp"
#include "tests/support/answer_cases.hpp"

#include <gtest/gtest.h>

namespace vantro_core::client {
namespace {

using nlohmann::json;

constexpr std::string_view fp_text = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string ticket_text =
    R"({"url":"https://s/1","files":[{"content_fingerprint":"0f8fad5b-d9cb-469f-a165-70867728950e","piece_index":0}],)"
    R"("id":70,"expires_at":"2024-05-01T10:00:00+00:00","resolution":"screen"})";

// Dereferences the parse result unchecked, so fp_text has to stay a readable UUID.
WebContentFingerprint fp() { return *codec::uuid::parse(fp_text); }

// The record that ticket_text must read as; change the two together. 1714557600 is
// 2024-05-01T10:00:00 UTC in seconds since 1970.
TransferTicket ticket() {
    return TransferTicket{"https://s/1", {{fp(), 0}}, 70, Timestamp{1'714'557'600, 0}, Resolution::Screen};
}


using Case = vantro_test::AnswerCase;
using vantro_test::answer_outcome;

// A notification answer with the given groups member.
std::string with_groups(const std::string& groups) {
    return R"({"next_query_since":12,"to_be_continued":false,"groups":)" + groups + "}";
}

// One answer mixes the accepted spellings. Group 42 is an object and holds the largest i32 and u16
// values; its fingerprint is in capitals without hyphens yet equals fp(), and {"full":null} means
// the same as "full". The unknown member "further" is ignored.
TEST(NotificationAnswer, ReadsGroupsByNumberWithTheirTicketsAndRequests) {
    auto news = NotificationResponse::from_json_value(json::parse(
        R"({"next_query_since":12,"to_be_continued":true,"further":[null],"groups":{)"
        R"("42":{"journal_entry_count":2147483647,"online":[)" + ticket_text + R"(],)"
        R"("recently_requested_files":[{"content_fingerprint":"0F8FAD5BD9CB469FA16570867728950E","resolution":{"full":null},"piece_index":65535}]},)"
        R"("-3":[0,[],[]]}})"));
    ASSERT_TRUE(news) << news.error().text();
    EXPECT_EQ(news->next_query_since, 12);
    EXPECT_TRUE(news->to_be_continued);
    ASSERT_EQ(news->groups.size(), 2u);
    EXPECT_EQ(news->groups.at(42), (GroupNews{2147483647, {ticket()}, {{fp(), Resolution::Full, 65535}}}));
    // The array form [0,[],[]] carries just the default values, so it equals an untouched
    // GroupNews. The key also shows that negative group ids are read.
    EXPECT_EQ(news->groups.at(-3), GroupNews{});

    auto quiet = NotificationResponse::from_json_value(json::parse(with_groups("{}")));
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(quiet->groups.empty());
    EXPECT_FALSE(quiet->to_be_continued);
}

TEST(NotificationAnswer, OneFaultFailsTheWholeAnswer) {
    const std::string group = R"({"journal_entry_count":1,"online":[],"recently_requested_files":[]})";
    const std::string key_message = "invalid value: expected key to be a number in quotes";
    // Counts must be integers, so 5.0 and "5" both fail. The keys " 42", "+42" and "4x" give the
    // general key message, while "042" and "4.5" give a number message with a position. That
    // position counts within the key: column 2 of "042" is the 4 after the leading zero. In the
    // case with groups 42 and 43, the first is well formed and the answer still fails because
    // 2147483648 is one more than an i32 holds.
    const Case cases[] = {
        {R"({"next_query_since":12,"groups":{}})", "missing field `to_be_continued`"},
        {R"({"next_query_since":12,"to_be_continued":null,"groups":{}})", "invalid type: null, expected a boolean"},
        {R"({"next_query_since":5.0,"to_be_continued":false,"groups":{}})",
         "invalid type: floating point `5.0`, expected i64"},
        {R"({"next_query_since":"5","to_be_continued":false,"groups":{}})", "invalid type: string \"5\", expected i64"},
        {with_groups("null"), "invalid type: null, expected a map"},
        {with_groups("[]"), "invalid type: sequence, expected a map"},
        {with_groups(R"({" 42":)" + group + "}"), key_message},
        {with_groups(R"({"+42":)" + group + "}"), key_message},
        {with_groups(R"({"4x":)" + group + "}"), key_message},
        {with_groups(R"({"042":)" + group + "}"), "invalid number at line 1 column 2"},
        {with_groups(R"({"4.5":)" + group + "}"), "invalid type: floating point `4.5`, expected i64 at line 1 column 3"},
        {with_groups(R"({"42":)" + group + R"(,"43":{"journal_entry_count":2147483648,"online":[],"recently_requested_files":[]}})"),
         "invalid value: integer `2147483648`, expected i32"},
        {with_groups(R"({"42":{"journal_entry_count":1,"online":[],"recently_requested_files":[{"content_fingerprint":")" +
                     std::string(fp_text) + R"(","resolution":"full","piece_index":-1}]}})"),
         "invalid value: integer `-1`, expected u16"},
        {with_groups(R"({"42":{"journal_entry_count":1,"online":[]}})"), "missing field `recently_requested_files`"},
        {with_groups(R"({"42":[1,[]]})"), "invalid length 2, expected struct GroupNews with 3 elements"},
        {"null", "invalid type: null, expected struct NotificationResponse"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_outcome<NotificationResponse>(c.text), c.expected) << c.text;
}

// Entries are kept as they come, whatever their JSON type: null, an object, an array and a string
// all pass, and index -1 is a valid key. A null entry counts as present, which is why the size is
// 4.
TEST(JournalAnswers, EntriesByIndexAndTheFirstIndexOfAPush) {
    auto read = ReadJournalResponse::from_json_value(
        json::parse(R"({"entry_content":{"7":null,"8":{"time":"t"},"9":[1,2],"-1":"x"}})"));
    // The error is already a string here, so it is streamed without text().
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->entry_content.size(), 4u);
    EXPECT_TRUE(read->entry_content.at(7).is_null());
    // The nested braces build the object {"time":"t"}, because nlohmann::json takes a list of
    // pairs that start with a string as members.
    EXPECT_EQ(read->entry_content.at(8), json({{"time", "t"}}));
    EXPECT_EQ(read->entry_content.at(-1), json("x"));

    const Case reads[] = {
        {R"({"entry_content":{"07":null}})", "invalid number at line 1 column 2"},
        {R"({"entry_content":{"x":null}})", "invalid value: expected key to be a number in quotes"},
        {R"({"entry_content":null})", "invalid type: null, expected a map"},
        {"{}", "missing field `entry_content`"},
        {"null", "invalid type: null, expected struct ReadJournalResponse"},
    };
    for (const auto& c : reads) EXPECT_EQ(answer_outcome<ReadJournalResponse>(c.text), c.expected) << c.text;

    // Comparing std::expected with a plain record is true only if it holds a value, so this checks
    // success and content at once. "[7]" is the array form of the one-field record.
    EXPECT_EQ(AppendJournalResponse::from_json_value(json::parse("[7]")), AppendJournalResponse{7});
    EXPECT_EQ(AppendJournalResponse::from_json_value(json::parse(R"({"entry_index":2147483647})")),
              AppendJournalResponse{2147483647});
    // Too few and too many elements give different messages: "[]" names the record and its length,
    // "[7,8]" asks for fewer elements. The two integers lie one step outside the i32 range at
    // either end.
    const Case pushes[] = {
        {"[]", "invalid length 0, expected struct AppendJournalResponse with 1 element"},
        {"[7,8]", "invalid length 2, expected fewer elements in array"},
        {R"({"entry_index":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"entry_index":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {"null", "invalid type: null, expected struct AppendJournalResponse"},
    };
    for (const auto& c : pushes) EXPECT_EQ(answer_outcome<AppendJournalResponse>(c.text), c.expected) << c.text;
}

TEST(BlobAnswers, GroupTicketsKeepTheTicketFirst) {
    // The object form may name its members in any order, here group_id before ticket. The array
    // form has no names, so the ticket has to come first and the id 6 second.
    auto got = GetBlobResponse::from_json_value(
        json::parse(R"({"online":[{"group_id":5,"ticket":)" + ticket_text + R"(},[)" + ticket_text + R"(,6]]})"));
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->online, (std::vector<GroupTicket>{{ticket(), 5}, {ticket(), 6}}));

    // In the first case the id stands where the array form expects the ticket, so 5 is read as a
    // ticket and fails there.
    const Case cases[] = {
        {R"({"online":[[5,)" + ticket_text + "]]}", "invalid type: integer `5`, expected struct TransferTicket"},
        {R"({"online":[{"ticket":)" + ticket_text + "}]}", "missing field `group_id`"},
        {R"({"online":null})", "invalid type: null, expected a sequence"},
        {"{}", "missing field `online`"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_outcome<GetBlobResponse>(c.text), c.expected) << c.text;
}

// The piece arrives in array form, so this also fixes its field order: fingerprint, resolution,
// piece index.
TEST(BlobAnswers, UploadOffersGiveTicketsAndPiecesNobodyWants) {
    auto alloc = BlobAllocResponse::from_json_value(json::parse(
        R"({"tickets":[)" + ticket_text + R"(],"not_recently_requested":[[")" + std::string(fp_text) +
        R"(","original",3]]})"));
    ASSERT_TRUE(alloc) << alloc.error().text();
    EXPECT_EQ(alloc->tickets, std::vector<TransferTicket>{ticket()});
    EXPECT_EQ(alloc->not_recently_requested, (std::vector<FileResolutionPieceDto>{{fp(), Resolution::Original, 3}}));

    // Stops right after "resolution": so that each case below appends a value and closes the
    // brackets. piece_index comes earlier in the text to leave the resolution last.
    const std::string piece_prefix = R"({"tickets":[],"not_recently_requested":[{"content_fingerprint":")" +
                                     std::string(fp_text) + R"(","piece_index":1,"resolution":)";
    // A resolution is a lower-case name or a map with that name as its single key and null as its
    // value. "Full" therefore fails on its capital, {"full":1} on the value, and an empty or
    // two-key map on the number of keys. The ticket array has four elements because its resolution
    // is left out.
    const Case cases[] = {
        {piece_prefix + R"("Full"}]})", "unknown variant `Full`, expected one of `thumbnail`, `screen`, `full`, `original`"},
        {piece_prefix + "2}]}", "invalid type: integer `2`, expected string or map"},
        {piece_prefix + R"({"full":1}}]})", "invalid type: integer `1`, expected unit"},
        {piece_prefix + "{}}]}", "invalid value: map, expected map with a single key"},
        {piece_prefix + R"({"full":null,"screen":null}}]})", "invalid value: map, expected map with a single key"},
        {R"({"tickets":[],"not_recently_requested":[{"content_fingerprint":"nope","piece_index":1,"resolution":"full"}]})",
         "UUID parsing failed"},
        {R"({"tickets":[["u",[],1,"2024-05-01T10:00:00Z"]],"not_recently_requested":[]})",
         "invalid length 4, expected struct TransferTicket with 5 elements"},
        {R"({"tickets":[]})", "missing field `not_recently_requested`"},
    };
    for (const auto& c : cases) {
        std::string got_message = answer_outcome<BlobAllocResponse>(c.text);
        // Only the beginning of the message is compared, so the UUID case fixes its opening words
        // and not what may follow them. A message shorter than expected still fails, since substr
        // then returns a shorter string.
        EXPECT_EQ(got_message.substr(0, c.expected.size()), c.expected) << c.text << "\n" << got_message;
    }
}

}  // namespace
}  // namespace vantro_core::client
