/*
 * Reads service answers from JSON text and compares either the filled struct or the exact error
 * text. Structs are compared whole through their defaulted equality, while answer_outcome turns a
 * text into "ok" or the reader's message. The cases cover object and array forms, missing and null
 * keys, and wrong types.
 */
#include "core/share/answers.hpp"

#include "tests/support/answer_cases.hpp"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using namespace vantro_core::share;


using ShareCase = vantro_test::AnswerCase;
using vantro_test::answer_outcome;

TEST(InvitationAnswers, JoinResponse) {
    // The unknown key "extra" is skipped, and the padded payload "-_8=" decodes to the bytes fb
    // ff: the six-bit values 62, 63 and 60 give 16 bits and two spare zero bits.
    auto joined = JoinResponse::from_json_value(
        json::parse(R"({"payload":"-_8=","group_id":5,"is_encrypted":true,"organisation_id":9,"extra":{}})"));
    ASSERT_TRUE(joined) << joined.error().text();
    EXPECT_EQ(*joined, (JoinResponse{{0xfb, 0xff}, 5, true, 9}));
    EXPECT_EQ(JoinResponse::from_json_value(json::parse(R"(["-_8",5,false,null])")),
              (JoinResponse{{0xfb, 0xff}, 5, false, std::nullopt}));

    // An optional key may be missing or null in an object, but the array form needs all four
    // elements, so ["AAE",5,false] fails on its length. Symbols 43 and 47 are the character codes
    // of + and /, which the URL-safe alphabet replaces with - and _.
    const ShareCase cases[] = {
        {R"({"payload":"-_8","group_id":5,"is_encrypted":false})", "ok"},
        {R"({"payload":"AAE","group_id":5,"is_encrypted":false,"organisation_id":null})", "ok"},
        {R"({"payload":"+/8=","group_id":5,"is_encrypted":false})", "Invalid symbol 43, offset 0."},
        {R"({"payload":"AA/=","group_id":5,"is_encrypted":false})", "Invalid symbol 47, offset 2."},
        {R"({"payload":"AAE","group_id":5})", "missing field `is_encrypted`"},
        {R"({"payload":"AAE","group_id":5,"is_encrypted":0})", "invalid type: integer `0`, expected a boolean"},
        {R"({"payload":"AAE","group_id":5,"is_encrypted":false,"organisation_id":"9"})",
         "invalid type: string \"9\", expected i64"},
        {R"(["AAE",5,false])", "invalid length 3, expected struct JoinResponse with 4 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_outcome<JoinResponse>(c.text), c.expected) << c.text;
}

TEST(InvitationAnswers, CreateInvitationResponseNeedsItsStatus) {
    EXPECT_EQ(CreateInvitationResponse::from_json_value(
                  json::parse(R"({"invitation_id":"ab","status":"created","group_id":5})")),
              (CreateInvitationResponse{"ab", "created", 5}));
    EXPECT_EQ(answer_outcome<CreateInvitationResponse>(R"({"invitation_id":"ab","group_id":5})"), "missing field `status`");
    // The status must be present, but its word is not checked.
    EXPECT_EQ(answer_outcome<CreateInvitationResponse>(R"({"invitation_id":"ab","status":"anything","group_id":5})"), "ok");
    EXPECT_EQ(answer_outcome<CreateInvitationResponse>("null"), "invalid type: null, expected struct CreateInvitationResponse");
}

TEST(MemberAnswers, LastSeenIsOptionalUnparsedText) {
    // Object and array elements can be mixed in one list; a missing last_seen and a null one both
    // become nullopt.
    auto members = ListMembersResponse::from_json_value(json::parse(
        R"({"members":[{"user_id":1,"last_seen":null},{"user_id":2},{"user_id":3,"last_seen":"yesterday-ish"},[4,null]]})"));
    ASSERT_TRUE(members) << members.error().text();
    EXPECT_EQ(members->members, (std::vector<ListedMember>{{1, std::nullopt}, {2, std::nullopt},
                                                           {3, "yesterday-ish"}, {4, std::nullopt}}));
    EXPECT_EQ(answer_outcome<ListMembersResponse>(R"({"members":[{"user_id":1,"last_seen":1714557600}]})"),
              "invalid type: integer `1714557600`, expected a string");
    EXPECT_EQ(answer_outcome<ListMembersResponse>(R"({"members":null})"), "invalid type: null, expected a sequence");
    EXPECT_EQ(answer_outcome<ListMembersResponse>(R"({"members":[{"last_seen":null}]})"), "missing field `user_id`");
}

}  // namespace
