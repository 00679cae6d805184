/*
 * Checks the reading of organisation answers through nested records: error tables first, then
 * whole values compared with expected structs. The same record may arrive as an object or as an
 * array at any depth, and an error inside an element comes out as the error of the whole answer,
 * with no path to the element.
 */
#include "core/organisation/answers.hpp"

#include "core/share/answers.hpp"
#include "tests/support/answer_cases.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace vantro_core::organisation;


using Case = vantro_test::AnswerCase;
using vantro_test::answer_outcome;

TEST(OrganisationAnswers, ListsAreRequiredExceptAnOrganisationsMembers) {
    // The fourth row has a good first element and a faulty second one, and the whole list fails.
    // [1,"A","admin"] is refused because the array form needs a place for `members` even when
    // there are none, whereas the object form may leave it out.
    const Case cases[] = {
        {R"({"organisations":[]})", "ok"},
        {"{}", "missing field `organisations`"},
        {R"({"organisations":null})", "invalid type: null, expected a sequence"},
        {R"({"organisations":[{"id":1,"name":"A","role":"admin"},{"id":2,"role":"member"}]})",
         "missing field `name`"},
        {R"({"organisations":[[1,"A","admin"]]})", "invalid length 3, expected struct Organisation with 4 elements"},
        {R"({"organisations":[{"id":1,"name":"A","role":"admin","members":[{"user_id":3}]}]})",
         "missing field `role`"},
        {R"({"organisations":[{"id":1,"name":"A","role":"admin","members":{}}]})",
         "invalid type: map, expected a sequence"},
        {R"({"organisations":[5]})", "invalid type: integer `5`, expected struct Organisation"},
        {"null", "invalid type: null, expected struct ListOrganisationsResponse"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_outcome<ListOrganisationsResponse>(c.text), c.expected) << c.text;

    // Mixes both forms in one list. Absent and null `members` both read as nullopt, while [] reads
    // as an empty list; the expected values below keep that difference. The last organisation does
    // the same one level down, with a member lacking an email next to one in array form.
    auto list = ListOrganisationsResponse::from_json_value(json::parse(R"({"organisations":[
        {"id":1,"name":"A","role":"owner of things"},
        {"id":2,"name":"B","role":"admin","members":null},
        {"id":3,"name":"C","role":"member","members":[]},
        [4,"D","admin",null],
        {"id":5,"name":"E","role":"admin","members":[{"user_id":8,"role":"admin"},[9,"x@y.z","member"]]}]})"));
    ASSERT_TRUE(list) << list.error().text();
    const std::vector<Organisation> expected{
        {1, "A", "owner of things", std::nullopt},
        {2, "B", "admin", std::nullopt},
        {3, "C", "member", std::vector<OrganisationMember>{}},
        {4, "D", "admin", std::nullopt},
        {5, "E", "admin", std::vector<OrganisationMember>{{8, std::nullopt, "admin"}, {9, "x@y.z", "member"}}},
    };
    EXPECT_EQ(list->organisations, expected);
}

TEST(OrganisationAnswers, AlbumTitlesAreStandardBase64) {
    // Padding is optional: both titles decode to 0xfb 0xff.
    auto albums = ListAlbumsResponse::from_json_value(
        json::parse(R"({"albums":[{"group_id":5,"title":"+/8="},{"group_id":6,"title":"+/8"}]})"));
    ASSERT_TRUE(albums) << albums.error().text();
    EXPECT_EQ(albums->albums, (std::vector<ServerAlbum>{{5, {0xfb, 0xff}}, {6, {0xfb, 0xff}}}));

    // In "[[]]" the outer array is the response in array form and the inner one its empty album
    // list, so it passes. Unlike `members` of an organisation, a null title is an error.
    const Case cases[] = {
        {R"({"albums":[{"group_id":5,"title":"-_8="}]})", "Invalid symbol 45, offset 0."},
        {R"({"albums":[{"group_id":5}]})", "missing field `title`"},
        {R"({"albums":[{"group_id":5,"title":null}]})", "invalid type: null, expected a base64 encoded string"},
        {"{}", "missing field `albums`"},
        {"[[]]", "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_outcome<ListAlbumsResponse>(c.text), c.expected) << c.text;
}

TEST(MemberAnswers, TheTwoListMembersResponsesAreDistinctButShareTheirName) {
    // The same text suits the album type but not the organisation type, which needs a `role`. The
    // missing email is not reported, because it is optional.
    const std::string only_ids = R"({"members":[{"user_id":3}]})";
    auto album = vantro_core::share::ListMembersResponse::from_json_value(json::parse(only_ids));
    ASSERT_TRUE(album);
    EXPECT_EQ(album->members, (std::vector<vantro_core::share::ListedMember>{{3, std::nullopt}}));
    EXPECT_EQ(answer_outcome<ListMembersResponse>(only_ids), "missing field `role`");

    // Both types name themselves ListMembersResponse in messages, so their errors have to match
    // word for word. The extra search makes sure the shared text really is that message and not,
    // say, "ok" from both.
    for (const char* text : {"null", "[]"}) {
        std::string org = answer_outcome<ListMembersResponse>(text);
        std::string shared = answer_outcome<vantro_core::share::ListMembersResponse>(text);
        EXPECT_EQ(org, shared) << text;
        EXPECT_NE(org.find("struct ListMembersResponse"), std::string::npos) << org;
    }
    EXPECT_EQ(answer_outcome<ListMembersResponse>("[]"), "invalid length 0, expected struct ListMembersResponse with 1 element");
}

}  // namespace
