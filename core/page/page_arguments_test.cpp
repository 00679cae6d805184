/*
 * Checks the argument readers from both sides: which shapes they accept and the exact text of each
 * refusal tried. Tables of ShapeCase run through refusal, which reduces a result to its error
 * text, while separate expectations look at the values that were read. Because the texts are
 * compared whole, the cases also fix which check comes first when an input could fail several.
 * ListAlbumsFilters is covered here too, although its reader belongs to the page records.
 */
#include "core/page/page_arguments.hpp"

#include "core/page/page_records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantro_core::client::page_arguments_test {
namespace {

using nlohmann::json;

// The reader's text of a refusal, or "" for a value it accepts.
template <typename Result>
std::string refusal(const Result& read) {
    return read ? std::string() : read.error().text();
}

// A braced list whose items are all pairs led by a string becomes an object in nlohmann::json;
// arrays are therefore spelled json::array to keep the two shapes apart.
struct ShapeCase {
    const char* what;
    json value;
    std::string expected;  // "" when accepted
};

TEST(PageArguments, RecordsTakeAnObjectOrAnArrayOfExactlyTheirFields) {
    // The key Title holds 5 on purpose: if keys were matched without regard to case, it would be
    // refused as a wrong title. 9223372036854775808 is 2^63, one above the largest i64, so it is
    // refused as a value, whereas 1.5 is refused as a type.
    const std::vector<ShapeCase> album_cases = {
        {"empty object", json::object(), ""},
        {"all null", json::array({nullptr, nullptr, nullptr}), ""},
        {"unknown keys skipped", {{"title", "T"}, {"Title", 5}, {"extra", {1, 2}}}, ""},
        {"two elements", json::array({nullptr, nullptr}),
         "invalid length 2, expected struct SaveAlbumSettings with 3 elements"},
        {"four elements", json::array({nullptr, nullptr, nullptr, nullptr}),
         "invalid length 4, expected fewer elements in array"},
        {"another kind", "title", "invalid type: string \"title\", expected struct SaveAlbumSettings"},
        {"cover as fraction", {{"cover", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
        {"cover beyond 64 bits", {{"cover", 9223372036854775808ULL}},
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"title of another kind", json::array({5, nullptr, nullptr}),
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : album_cases) EXPECT_EQ(refusal(read_save_album_settings(c.value)), c.expected) << c.what;

    // Null is fine for each field but not for the whole record.
    const std::vector<ShapeCase> user_cases = {
        {"empty object", json::object(), ""},
        {"one element", json::array({"Me"}), "invalid length 1, expected struct SaveUserSettings with 3 elements"},
        {"null", nullptr, "invalid type: null, expected struct SaveUserSettings"},
        {"nickname of another kind", {{"globalNickname", true}}, "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : user_cases) EXPECT_EQ(refusal(read_save_user_settings(c.value)), c.expected) << c.what;

    // The one field is required, so the empty object is refused here, unlike those of the two
    // settings records above.
    const std::vector<ShapeCase> filter_cases = {
        {"empty object", json::object(), "missing field `archive`"},
        {"empty array", json::array(), "invalid length 0, expected struct ListAlbumsFilters with 1 element"},
        {"two elements", json::array({true, false}), "invalid length 2, expected fewer elements in array"},
        {"another kind", true, "invalid type: boolean `true`, expected struct ListAlbumsFilters"},
    };
    for (const auto& c : filter_cases) EXPECT_EQ(refusal(ListAlbumsFilters::from_json_value(c.value)), c.expected) << c.what;
}

TEST(PageArguments, SettingsReadTheirFieldsInEitherShape) {
    // Positions stand for title, cover and nickname, so 42 must land in cover.
    auto album = read_save_album_settings(json::array({"Summer", 42, nullptr}));
    ASSERT_TRUE(album.has_value());
    EXPECT_EQ(album->title, "Summer");
    EXPECT_EQ(album->cover, 42);
    EXPECT_EQ(album->nickname, std::nullopt);

    // globalNickname is absent and downloadPolicy is null; both must read as none.
    auto user = read_save_user_settings({{"localStorageRoot", "/photos"}, {"downloadPolicy", nullptr}});
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->global_nickname, std::nullopt);
    EXPECT_EQ(user->local_storage_root, "/photos");
    EXPECT_EQ(user->download_policy, std::nullopt);
}

TEST(PageArguments, PolicySamples) {
    const json sample = {{"albumName", "Trip"},     {"authorName", ""},
                         {"originalFileName", "a"}, {"extension", "jpg"},
                         {"date", "2024-07-14T18:05:09.5"}, {"unknown", 1}};
    auto read = read_policy_sample(sample);
    ASSERT_TRUE(read.has_value()) << refusal(read);
    EXPECT_EQ(read->album_name, "Trip");
    // The same five values in table order must give an equal record, which shows that the array
    // takes the object's path, fraction of a second included.
    auto from_array = read_policy_sample(json::array({"Trip", "", "a", "jpg", "2024-07-14T18:05:09.5"}));
    ASSERT_TRUE(from_array.has_value()) << refusal(from_array);
    EXPECT_EQ(*from_array, *read);

    json without_date = sample;
    without_date.erase("date");
    json with_offset = sample;
    with_offset["date"] = "2024-07-14T18:05:09+02:00";
    // The arrays of four and six hold no valid date, yet the length is what gets reported, since
    // it is checked first. The 3 stands at index 2, and its refusal names the expected kind but
    // not the field.
    const std::vector<ShapeCase> cases = {
        {"missing date", without_date, "missing field `date`"},
        {"offset", with_offset,
         "invalid value for `date`: expected a date and time like 2024-07-14T18:05:09, found "
         "\"2024-07-14T18:05:09+02:00\""},
        {"four elements", json::array({"a", "b", "c", "d"}),
         "invalid length 4, expected struct PolicySample with 5 elements"},
        {"six elements", json::array({"a", "b", "c", "d", "e", "f"}),
         "invalid length 6, expected fewer elements in array"},
        {"element of another kind", json::array({"a", "b", 3, "d", "2024-07-14T18:05:09"}),
         "invalid type: integer `3`, expected a string"},
        {"another kind", 5, "invalid type: integer `5`, expected struct PolicySample"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(read_policy_sample(c.value)), c.expected) << c.what;
}

TEST(PageArguments, AuthFlows) {
    // Comparing the result directly with a flow also proves success, as a refusal equals no flow.
    EXPECT_EQ(read_auth_flow("login"), AuthFlow::Login);
    EXPECT_EQ(read_auth_flow("create_account"), AuthFlow::CreateAccount);
    EXPECT_EQ(read_auth_flow({{"create_account", nullptr}}), AuthFlow::CreateAccount);
    EXPECT_EQ(read_auth_flow({{"login", nullptr}}), AuthFlow::Login);

    // Two valid names together are refused just like none, because the keys are counted before any
    // name is looked at. The array holding login fails since a flow is no record and has no array
    // shape.
    const std::vector<ShapeCase> cases = {
        {"case differs", "Login", "unknown variant `Login`, expected `login` or `create_account`"},
        {"two keys", {{"login", nullptr}, {"create_account", nullptr}},
         "invalid value: map, expected map with a single key"},
        {"no key", json::object(), "invalid value: map, expected map with a single key"},
        {"unknown key", {{"signup", nullptr}}, "unknown variant `signup`, expected `login` or `create_account`"},
        {"value not null", {{"login", 1}}, "invalid type: integer `1`, expected unit"},
        {"array", json::array({"login"}), "invalid type: sequence, expected string or map"},
        {"null", nullptr, "invalid type: null, expected string or map"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(read_auth_flow(c.value)), c.expected) << c.what;
}

}  // namespace
}  // namespace vantro_core::client::page_arguments_test
