/*
 * Pins down the exact JSON text written for album, photo, event and settings records, and how list
 * filters are read back from JSON. Records go through one helper that turns a value into a string,
 * which is then compared in full apart from two substring checks, so key order, spacing, escaping
 * and explicit nulls all count. Events and rejected filters run through tables, where another case
 * is one more row. The tests share only that helper and a constant timestamp, so they can run in
 * any order.
 */
#include "core/page/page_records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vantro_core::client {
namespace {

namespace front = db::front_dao;
namespace event = db::front_dao::album_event;

// Starts from an empty string because append_page_json adds to what is already there. Being a
// template, it serves single records, vectors and enum values alike.
template <typename T>
std::string text(const T& value) {
    std::string out;
    append_page_json(out, value);
    return out;
}

constexpr Timestamp may_first_ten{1'714'557'600, 0};  // 2024-05-01T10:00:00Z

TEST(PageRecords, AlbumListItems) {
    front::AlbumListItem local;
    local.id = 3;
    // The caption holds plain quotes; the backslashes in the raw literal below are the JSON
    // escapes expected in the output.
    local.caption = "Holidays \"24\"";
    EXPECT_EQ(text(local),
              R"({"id":3,"webId":null,"caption":"Holidays \"24\"","cover":null,"coverThumbnail":null,"ecoMode":false,)"
              R"("organisationId":null,"organisationName":null,"forbiddenCommands":[],"isEncrypted":false})");

    // Filled by position, so reordering the fields of AlbumListItem changes what these values mean
    // here.
    const front::AlbumListItem online{4,    5001,   "Team", "/p/a.jpg", "/p/a.thumb.jpg", true,
                                      9001, "Acme", {"SetTitle", "Delete"}, true};
    // Reusing text(local) for the first element shows that a record is written the same inside an
    // array as alone, with a bare comma between elements.
    EXPECT_EQ(text(std::vector{local, online}),
              "[" + text(local) +
                  R"(,{"id":4,"webId":5001,"caption":"Team","cover":"/p/a.jpg","coverThumbnail":"/p/a.thumb.jpg",)"
                  R"("ecoMode":true,"organisationId":9001,"organisationName":"Acme",)"
                  R"("forbiddenCommands":["SetTitle","Delete"],"isEncrypted":true}])");
    EXPECT_EQ(text(std::vector<front::AlbumListItem>{}), "[]");
}

TEST(PageRecords, AlbumPhotos) {
    front::AlbumPhoto bare;
    bare.id = 7;
    bare.path = "/p/b.jpg";
    bare.resolution = Resolution::Screen;
    bare.size = 1024;
    bare.file_name = "b.jpg";
    bare.author_id = 1001;
    EXPECT_EQ(text(bare),
              R"({"id":7,"path":"/p/b.jpg","thumbnail":null,"resolution":"screen","size":1024,"captureTime":null,)"
              R"("fileName":"b.jpg","location":null,"authorId":1001,"authorNickname":null})");

    // The copy keeps id, path, size, file name and author id, so only the fields set below differ
    // from the first expectation.
    front::AlbumPhoto full = bare;
    full.thumbnail = "/p/b.t.jpg";
    full.resolution = Resolution::Original;
    // 123,000,000 nanoseconds must come out as .123, without trailing zeros.
    full.capture_time = Timestamp{may_first_ten.seconds, 123'000'000};
    // The whole number 13.0 has to keep its decimal point in the output.
    full.location = command::Location{52.520008, 13.0};
    full.author_nickname = "Anna";
    EXPECT_EQ(text(full),
              R"({"id":7,"path":"/p/b.jpg","thumbnail":"/p/b.t.jpg","resolution":"original","size":1024,)"
              R"("captureTime":"2024-05-01T10:00:00.123+00:00","fileName":"b.jpg","location":[52.520008,13.0],)"
              R"("authorId":1001,"authorNickname":"Anna"})");

    full.capture_time = may_first_ten;
    // JSON has no NaN, so that coordinate becomes null while the array keeps both positions.
    full.location = command::Location{std::numeric_limits<double>::quiet_NaN(), -0.5};
    std::string written = text(full);
    // A time on a whole second has no fraction at all. The full text is streamed so that a failed
    // search shows what was written.
    EXPECT_NE(written.find(R"("captureTime":"2024-05-01T10:00:00+00:00")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("location":[null,-0.5])"), std::string::npos) << written;
}

TEST(PageRecords, AlbumEventsAreFlatObjectsOfTheirKind) {
    struct Case {
        front::AlbumEventKind kind;
        std::string tail;  // what follows the common keys
    };
    // An empty optional still writes its key, with null, and kinds without fields write only their
    // type. SetNickname appears twice to cover its optional both empty and filled.
    const Case cases[] = {
        {event::SetTitle{"Trip"}, R"("type":"setTitle","title":"Trip")"},
        {event::SetCover{8}, R"("type":"setCover","photoId":8)"},
        {event::SetDescription{std::nullopt}, R"("type":"setDescription","photoId":null)"},
        {event::AddPhoto{8}, R"("type":"addPhoto","photoId":8)"},
        {event::DeletePhoto{std::nullopt}, R"("type":"deletePhoto","photoId":null)"},
        {event::EditPhoto{9}, R"("type":"editPhoto","photoId":9)"},
        {event::MarkLost{9}, R"("type":"markLost","photoId":9)"},
        {event::SetNickname{1002, std::nullopt, "Bo"}, R"("type":"setNickname","userId":1002,"nickname":null,"value":"Bo")"},
        {event::SetNickname{1002, "Bob", "Bo"}, R"("type":"setNickname","userId":1002,"nickname":"Bob","value":"Bo")"},
        {event::SetEcoMode{true}, R"("type":"setEcoMode","value":true)"},
        {event::SetArchived{false}, R"("type":"setArchived","isArchived":false)"},
        {event::Join{}, R"("type":"join")"},
        {event::EnableEncryption{}, R"("type":"enableEncryption")"},
        {event::SetOrganisation{}, R"("type":"setOrganisation")"},
        {event::SetOrganisationName{"Acme"}, R"("type":"setOrganisationName","name":"Acme")"},
        {event::SetPermissions{1003, "Cy"}, R"("type":"setPermissions","userId":1003,"nickname":"Cy")"},
    };
    for (const auto& c : cases) {
        // One nanosecond is the smallest fraction and needs all nine digits, leading zeros
        // included.
        front::AlbumEvent e{Timestamp{may_first_ten.seconds, 1}, 1001, "Anna", c.kind};
        // The kind's keys sit beside the common ones rather than in a nested object, so the
        // closing brace is added after the tail.
        EXPECT_EQ(text(e), R"({"time":"2024-05-01T10:00:00.000000001+00:00","authorId":1001,"authorNickname":"Anna",)" +
                               c.tail + "}");
    }
    front::AlbumEvent anonymous{may_first_ten, std::nullopt, std::nullopt, event::Join{}};
    EXPECT_EQ(text(anonymous), R"({"time":"2024-05-01T10:00:00+00:00","authorId":null,"authorNickname":null,"type":"join"})");
}

TEST(PageRecords, UsersSettingsAuthStateAndSharing) {
    EXPECT_EQ(text(std::vector<front::MemberNickname>{{1002, "Bob"}, {1003, std::nullopt}}),
              R"([{"userId":1002,"nickname":"Bob"},{"userId":1003,"nickname":null}])");

    // The policy ends in a real newline, while the raw literal below expects it as a backslash
    // followed by n.
    front::UserSettings settings{"a@b.c", 1001, std::nullopt, "/home/a/Pictures/Vantro Downloads", "policy\n", true};
    EXPECT_EQ(text(settings),
              R"({"email":"a@b.c","userId":1001,"globalNickname":null,)"
              R"("localStorageRoot":"/home/a/Pictures/Vantro Downloads","downloadPolicy":"policy\n","encryptionConfigured":true})");

    // Enum values are written as quoted JSON strings, so the quotes belong to the expected text.
    EXPECT_EQ(text(front::AuthState::NotAuth), R"("not-auth")");
    EXPECT_EQ(text(front::AuthState::Registered), R"("registered")");
    EXPECT_EQ(text(ShareLink{"https://vantro.example/i#AAE=", false}),
              R"({"link":"https://vantro.example/i#AAE=","isEncrypted":false})");
    EXPECT_EQ(text(std::vector<InviteByEmailFailure>{}), "[]");
    EXPECT_EQ(text(std::vector<InviteByEmailFailure>{{"x@y.z", InviteFailureReason::NoSharedAlbum},
                                                     {"q@r.s", InviteFailureReason::Failed}}),
              R"([{"email":"x@y.z","reason":"no-shared-album"},{"email":"q@r.s","reason":"failed"}])");
}

TEST(PageRecords, ListAlbumsFiltersFromThePage) {
    using nlohmann::json;
    // The filters may also come as an array, with values matched to fields by position.
    EXPECT_EQ(ListAlbumsFilters::from_json_value(json::parse("[true]")), ListAlbumsFilters{true});
    // The unknown key sort is ignored, whatever is nested in it.
    EXPECT_EQ(ListAlbumsFilters::from_json_value(json::parse(R"({"archive":false,"sort":{"by":[1]}})")),
              ListAlbumsFilters{false});
    struct Case {
        const char* text;
        const char* message;
    };
    // An absent field and an explicit null give different messages, and arrays are refused both
    // when too short and when too long.
    const Case cases[] = {
        {"{}", "missing field `archive`"},
        {R"({"archive":null})", "invalid type: null, expected a boolean"},
        {R"({"archive":1})", "invalid type: integer `1`, expected a boolean"},
        {"[]", "invalid length 0, expected struct ListAlbumsFilters with 1 element"},
        {"[true,false]", "invalid length 2, expected fewer elements in array"},
        {"true", "invalid type: boolean `true`, expected struct ListAlbumsFilters"},
    };
    for (const auto& c : cases) {
        auto r = ListAlbumsFilters::from_json_value(json::parse(c.text));
        // ASSERT rather than EXPECT, because the next line reads the error, which exists only when
        // parsing failed.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace vantro_core::client
