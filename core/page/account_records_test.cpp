/*
 * Pins the exact text that the account tables produce, comparing whole strings, so key order, key
 * spelling, nulls and compactness are checked together. Each case builds a value, passes it
 * through written and compares the outcome with a literal. For a record exercised here, reordering
 * its table breaks a test even though the JSON would still mean the same.
 */
#include "core/page/account_records.hpp"

#include "core/json/write.hpp"

#include <gtest/gtest.h>

namespace vantro_core::client::account_records_test {
namespace {

// Takes the same two steps as append_page_json, so the expected strings are what that function
// would append.
template <typename T>
std::string written(const T& value) {
    return json::to_text(page_json(value));
}

TEST(AccountRecords, CompleteAuthResultsAreTaggedByKind) {
    EXPECT_EQ(written(CompleteAuthResult{complete_auth::Registered{}}), R"({"kind":"registered"})");
    EXPECT_EQ(written(CompleteAuthResult{complete_auth::LoginInstead{}}), R"({"kind":"login_instead"})");
    EXPECT_EQ(written(CompleteAuthResult{complete_auth::CreateInstead{}}), R"({"kind":"create_instead"})");

    login::UserLoginResponse login{.user_id = 7, .master_group_id = 9, .encrypted_master_secret = {}};
    // PasswordRequired holds its own copy of login, so the variable can be changed for the next
    // case.
    EXPECT_EQ(written(CompleteAuthResult{complete_auth::PasswordRequired{login}}),
              R"({"kind":"password_required","login":{"user_id":7,"master_group_id":9,)"
              R"("encrypted_master_secret":null}})");
    // 0xfb 0xff splits into the six-bit groups 62, 63 and 60, hence "+/8=": the standard Base64
    // alphabet with padding, not the URL-safe one.
    login.encrypted_master_secret = login::Bytes{0xfb, 0xff};
    EXPECT_EQ(written(CompleteAuthResult{complete_auth::PasswordRequired{login}}),
              R"({"kind":"password_required","login":{"user_id":7,"master_group_id":9,)"
              R"("encrypted_master_secret":"+/8="}})");
}

TEST(AccountRecords, MembersWriteEveryKeyAbsentOnesAsNull) {
    EXPECT_EQ(written(AlbumMember{.user_id = 3, .nickname = {}, .last_seen = {}, .is_me = false}),
              R"({"userId":3,"nickname":null,"lastSeen":null,"isMe":false})");
    EXPECT_EQ(written(AlbumMember{.user_id = 4, .nickname = "Ann", .last_seen = "2024-05-01 10:00", .is_me = true}),
              R"({"userId":4,"nickname":"Ann","lastSeen":"2024-05-01 10:00","isMe":true})");
}

TEST(AccountRecords, OrganisationsWithAndWithoutMembers) {
    organisation::Organisation acme{.id = 1, .name = "Acme", .role = "admin", .members = {}};
    EXPECT_EQ(written(acme), R"({"id":1,"name":"Acme","role":"admin","members":null})");
    // A list that is present but empty must stay distinct from none: [] here, null above.
    acme.members = std::vector<organisation::OrganisationMember>{};
    EXPECT_EQ(written(acme), R"({"id":1,"name":"Acme","role":"admin","members":[]})");
    acme.members->push_back({.user_id = 7, .email = {}, .role = "member"});
    acme.members->push_back({.user_id = 8, .email = "b@c.d", .role = "admin"});
    EXPECT_EQ(written(acme), R"({"id":1,"name":"Acme","role":"admin","members":[)"
                             R"({"userId":7,"email":null,"role":"member"},{"userId":8,"email":"b@c.d","role":"admin"}]})");
}

TEST(AccountRecords, OrganisationAlbumsAndTheQrSignIn) {
    EXPECT_EQ(written(OrganisationAlbum{.group_id = 5, .title = "Team \"A\""}), R"({"groupId":5,"title":"Team \"A\""})");
    // The record has no kind member; its table supplies the constant.
    EXPECT_EQ(written(LoginFlowUpdate{.qr_content = "vantro-link:abc"}),
              R"({"kind":"qr_started","qr_content":"vantro-link:abc"})");
}

}  // namespace
}  // namespace vantro_core::client::account_records_test
