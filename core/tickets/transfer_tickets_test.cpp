/*
 * Checks the ticket reader from JSON text to record: an accepted object, an accepted array, and a
 * table of refused texts with their messages. Pieces are covered through the tickets that hold
 * them. Json::parse runs first and throws on malformed JSON, so the texts have to be valid JSON
 * and their faults lie in types, lengths, names or values.
 */
#include "core/tickets/transfer_tickets.hpp"

#include "core/codec/uuid.hpp"

#include <gtest/gtest.h>

namespace vantro_core::client {
namespace {

using Json = json::value::Json;

// Only for text known to parse, since the result is dereferenced without a check.
WebContentFingerprint fingerprint(std::string_view text) { return *codec::uuid::parse(text); }

// A ticket that reads gives "ok", which matches no expected message, so a wrongly accepted text
// fails its case.
std::string error_of(std::string_view text) {
    auto ticket = TransferTicket::from_json_value(Json::parse(text));
    return ticket ? "ok" : ticket.error().text();
}

TEST(TransferTicketReader, ReadsTheObjectForm) {
    // The keys are out of field order and one is unknown, which the object form allows. The two
    // pieces give the same UUID, in capitals without hyphens and in small letters with them, one
    // as an object and one as an array; 65535 is the largest piece index.
    auto ticket = TransferTicket::from_json_value(Json::parse(R"({
        "resolution": "full", "id": 42, "expires_at": "2024-01-15T10:20:30.5+01:00", "extra": [1, {"x": null}],
        "url": "https://storage.example/blob?sig=1",
        "files": [{"content_fingerprint": "0F8FAD5BD9CB469FA16570867728950E", "piece_index": 65535},
                  ["0f8fad5b-d9cb-469f-a165-70867728950e", 0]]})"));
    ASSERT_TRUE(ticket) << ticket.error().text();
    const auto fp = fingerprint("0f8fad5b-d9cb-469f-a165-70867728950e");
    // 10:20:30.5 at +01:00 is 09:20:30.5 UTC: 1705276800 for the day plus 33630 seconds is
    // 1705310430, and the half second is 500000000 nanoseconds.
    EXPECT_EQ(*ticket, (TransferTicket{
                           .url = "https://storage.example/blob?sig=1",
                           .files = {{fp, 65535}, {fp, 0}},
                           .id = 42,
                           .expires_at = Timestamp{1'705'310'430, 500'000'000},
                           .resolution = Resolution::Full,
                       }));
}

// An empty list of files is accepted, and the resolution is given here as an object with a null
// value.
TEST(TransferTicketReader, ReadsTheArrayFormInFieldOrder) {
    auto ticket = TransferTicket::from_json_value(
        Json::parse(R"(["u", [], 7, "2024-01-15T10:20:30Z", {"original": null}])"));
    ASSERT_TRUE(ticket) << ticket.error().text();
    EXPECT_EQ(ticket->url, "u");
    EXPECT_TRUE(ticket->files.empty());
    EXPECT_EQ(ticket->id, 7);
    EXPECT_EQ(ticket->resolution, Resolution::Original);
}

TEST(TransferTicketReader, RefusesFaultyTicketsWithTheFirstFault) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Many cases are near misses: four or six elements instead of five, 65536 just above the
    // limit, 7.0 where 7 would read, "Full" for "full".
    const Case cases[] = {
        {"null", "invalid type: null, expected struct TransferTicket"},
        {R"(["u", [], 7, "2024-01-15T10:20:30Z"])",
         "invalid length 4, expected struct TransferTicket with 5 elements"},
        {R"(["u", [], 7, "2024-01-15T10:20:30Z", "full", 1])", "invalid length 6, expected fewer elements in array"},
        {R"({"url":"u","files":[],"id":7,"expires_at":"2024-01-15T10:20:30Z"})", "missing field `resolution`"},
        {R"({"url":null,"files":[],"id":7,"expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "invalid type: null, expected a string"},
        {R"({"url":"u","files":[],"id":7,"expires_at":"2024-01-15T10:20:30Z","resolution":"Full"})",
         "unknown variant `Full`, expected one of `thumbnail`, `screen`, `full`, `original`"},
        {R"({"url":"u","files":[],"id":7,"expires_at":"2024-01-15T10:20:30Z","resolution":{"full":1}})",
         "invalid type: integer `1`, expected unit"},
        {R"({"url":"u","files":[],"id":7,"expires_at":"2024-01-15T10:20:30Z","resolution":{}})",
         "invalid value: map, expected map with a single key"},
        {R"({"url":"u","files":[],"id":7.0,"expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "invalid type: floating point `7.0`, expected i64"},
        {R"({"url":"u","files":[{"content_fingerprint":"x","piece_index":1}],"id":7,
             "expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "UUID parsing failed: "},
        {R"({"url":"u","files":[["0f8fad5b-d9cb-469f-a165-70867728950e",65536]],"id":7,
             "expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "invalid value: integer `65536`, expected u16"},
        {R"({"url":"u","files":[["0f8fad5b-d9cb-469f-a165-70867728950e"]],"id":7,
             "expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "invalid length 1, expected struct FilePieceDto with 2 elements"},
        {R"({"url":"u","files":{},"id":7,"expires_at":"2024-01-15T10:20:30Z","resolution":"full"})",
         "invalid type: map, expected a sequence"},
    };
    for (const auto& c : cases) {
        const std::string message = error_of(c.text);
        // Compares only as many characters as the expected message has, so that one may stop
        // early, as "UUID parsing failed: " does. A shorter actual message is compared whole and
        // fails.
        EXPECT_EQ(message.substr(0, std::string_view(c.message).size()), c.message) << c.text << "\n" << message;
    }
}

}  // namespace
}  // namespace vantro_core::client
