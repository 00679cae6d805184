/*
 * Drives the endpoint constants through a real Client against a scripted fake service and checks
 * both directions of the exchange. One test sends a table of calls and then compares the requests
 * the fake recorded with the table by position, so the calls must go out one by one in table
 * order. The other scripts particular replies and checks that they come back readable as the
 * endpoint's answer record or as a typed refusal. Both use the fixture's fake and client, and the
 * fixture's destructor fails the test if the fake noted any violation.
 */
#include "core/endpoints/endpoints.hpp"

#include "core/codec/uuid.hpp"
#include "tests/fake_service/endpoints.hpp"
#include "tests/fake_service/fake_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace vantro_core::client {
namespace {

using nlohmann::json;
using vantro_test::FakeService;
using vantro_test::Reply;
using vantro_test::Rule;

const std::array<std::uint8_t, 32> token{0x00, 0x01, 0x0a, 0xff};  // the rest zero
// The token goes out as lower-case hex with leading zeros kept: 0x0a is "0a", not "a". The four
// given bytes make 8 digits and the 28 zero bytes make the other 56, 64 in all.
const std::string bearer = "Bearer 00010aff" + std::string(56, '0');
constexpr std::string_view fp_text = "00112233-4455-6677-8899-aabbccddeeff";
const std::string invitation_id(64, 'c');

// The parse result is dereferenced unchecked, so fp_text must stay a well-formed UUID.
WebContentFingerprint fp() { return *codec::uuid::parse(fp_text); }

Bytes bytes(std::size_t n, std::uint8_t fill) { return Bytes(n, fill); }

// Yields 0, 1, 2 and so on, wrapping to 0 after 255. Unlike a constant fill, a swapped or lost
// byte shows up in the encoded text: bytes 0, 1, 2 become "AAEC", the start of the content
// expected for the pushed journal entry.
Bytes counting(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

class EndpointsTest : public ::testing::Test {
protected:
    // An empty object is enough for each row of the table because call() returns the JSON without
    // reading it as the answer record. The rule has to serve many requests, hence always().
    void answer_every_call_with_an_empty_object() {
        fake_.script(Rule::path_matching("/api/v1/.*").always().respond(Reply::json(200, json::object())));
    }
    // Runs after each test body, when all the requests have been made. It has to be an EXPECT:
    // GoogleTest's ASSERT macros return from the function and cannot be used in a destructor.
    ~EndpointsTest() override { EXPECT_THAT(fake_.violations(), ::testing::IsEmpty()); }

    // Must be declared before client_, whose initialiser asks it for the base URL. Members are
    // destroyed in reverse order, so the service also outlives the client.
    FakeService fake_{FakeService::Options{"/api/v1"}};
    Client client_{fake_.api_base_url(), token};
};

// One row of the table: a call and the request it must produce. The call is held as a
// std::function because each endpoint constant has its own type, and only this erasure lets them
// share a vector. An empty body stands for a request without one, as in the GET row.
struct Shape {
    const char* what;
    std::function<bool(const Client&)> send;  // true when the call succeeded
    std::string method;
    std::string target;
    std::string body;
    bool email_code = false;
};

// Wraps a call so that it can be run later on any client. The endpoint is captured by reference
// and must outlive the result, which the namespace-scope constants do; the request is a temporary
// in the table and is therefore copied. Testing has_value() suits both the JSON answer of bearer
// calls and the unread answer of e-mail-code calls. A GET takes no request, so its row writes its
// own lambda.
template <typename Endpoint, typename Request>
std::function<bool(const Client&)> sends(const Endpoint& endpoint, Request request) {
    return [&endpoint, request](const Client& c) { return call(c, endpoint, request).has_value(); };
}

// Bodies are compared as text, so key order, spacing and number format all count. Bearer bodies
// come out sorted whatever the field order: the role request is built from organisation, user and
// role, yet "new_role" is written first. E-mail-code bodies keep their own order, with
// preAuthSessionId ahead of deviceId in the consume call.
TEST_F(EndpointsTest, EveryCallHasItsMethodPathHeadersAndByteExactBody) {
    namespace ep = endpoints;
    // 1,714,557,600 seconds after the epoch is 2024-05-01 10:00:00 UTC. The single nanosecond
    // proves that the fraction is not rounded away, and the absent author must be written as null
    // rather than left out.
    command::EncryptedCommandLog title_entry{Timestamp{1'714'557'600, 1}, std::nullopt,
                                             command::EncryptedCommand{command::EncryptedCommand::SetTitle{counting(33)}}};
    const std::string fp_json = "\"" + std::string(fp_text) + "\"";

    // Several rows pin edge cases. Payload bytes fb ff split into the six-bit values 62, 63 and
    // 60, giving "-_8=" in the URL-safe alphabet where the standard one gives "+/8=". A missing
    // group is written as null and an empty payload as "". NullBody sends the four characters
    // null, not an empty body. The size 18446744073709551615 is the largest 64-bit unsigned value
    // and must not turn negative or into a floating-point number.
    const std::vector<Shape> shapes = {
        {"e-mail code", sends(ep::signin_code, SigninCodeRequest{"a@b.c"}), "POST", "/api/v1/auth/signinup/code",
         R"({"email":"a@b.c"})", true},
        {"resend", sends(ep::signin_code_resend, EmailCodeHandle{"d-1", "p-1"}), "POST",
         "/api/v1/auth/signinup/code/resend", R"({"deviceId":"d-1","preAuthSessionId":"p-1"})", true},
        {"consume", sends(ep::signin_code_consume, ConsumeCodeRequest{"p-1", "d-1", "123456"}), "POST",
         "/api/v1/auth/signinup/code/consume", R"({"preAuthSessionId":"p-1","deviceId":"d-1","userInputCode":"123456"})",
         true},
        {"create account", sends(ep::user_create, JwtRequest{"j.w.t"}), "POST", "/api/v1/user/create",
         R"({"jwt":"j.w.t"})"},
        {"login", sends(ep::user_login, JwtRequest{"j.w.t"}), "POST", "/api/v1/user/login", R"({"jwt":"j.w.t"})"},
        {"account info", [](const Client& c) { return call(c, ep::account_info).has_value(); }, "GET",
         "/api/v1/user/account-info", ""},
        {"link channel", sends(ep::link_create_channel, NullBody{}), "POST", "/api/v1/link/create-channel", "null"},
        {"link read", sends(ep::link_read, LinkChannelRequest{"c-1"}), "POST", "/api/v1/link/read",
         R"({"channel_id":"c-1"})"},
        {"recover", sends(ep::user_recover, RecoverRequest{"r-1"}), "POST", "/api/v1/user/recover",
         R"({"recovery_key":"r-1"})"},
        {"organisations", sends(ep::organisation_list, NullBody{}), "POST", "/api/v1/organisation/list", "null"},
        {"organisation members", sends(ep::organisation_list_members, OrganisationIdRequest{9001}), "POST",
         "/api/v1/organisation/list-members", R"({"organisation_id":9001})"},
        {"organisation albums", sends(ep::organisation_list_albums, OrganisationIdRequest{9001}), "POST",
         "/api/v1/organisation/list-albums", R"({"organisation_id":9001})"},
        {"join organisation album", sends(ep::organisation_join_album, GroupIdRequest{5001}), "POST",
         "/api/v1/organisation/join-album", R"({"group_id":5001})"},
        {"set role", sends(ep::organisation_set_role, SetOrganisationRoleRequest{9001, 1001, "admin"}), "POST",
         "/api/v1/organisation/set-role", R"({"new_role":"admin","organisation_id":9001,"user_id":1001})"},
        {"remove organisation member", sends(ep::organisation_remove_member, RemoveOrganisationMemberRequest{9001, -2}),
         "POST", "/api/v1/organisation/remove-member", R"({"organisation_id":9001,"user_id":-2})"},
        {"album members", sends(ep::group_list_members, GroupIdRequest{5001}), "POST", "/api/v1/group/list-members",
         R"({"group_id":5001})"},
        {"remove album member", sends(ep::group_remove_member, RemoveMemberRequest{5001, 1001}), "POST",
         "/api/v1/group/remove-member", R"({"group_id":5001,"user_id":1001})"},
        {"invitation without group",
         sends(ep::invitation_create, CreateInvitationRequest{invitation_id, {0xfb, 0xff}, std::nullopt, false}), "POST",
         "/api/v1/invitation/create",
         R"({"group_id":null,"invitation_id":")" + invitation_id + R"(","is_encrypted":false,"payload":"-_8="})"},
        {"invitation of a group",
         sends(ep::invitation_create, CreateInvitationRequest{invitation_id, {}, 5001, true}), "POST",
         "/api/v1/invitation/create",
         R"({"group_id":5001,"invitation_id":")" + invitation_id + R"(","is_encrypted":true,"payload":""})"},
        {"join", sends(ep::invitation_join, JoinRequest{invitation_id}), "POST", "/api/v1/invitation/join",
         R"({"invitation_id":")" + invitation_id + R"("})"},
        {"invite by e-mail", sends(ep::invitation_by_email, InviteByEmailRequest{5001, "x@y.z"}), "POST",
         "/api/v1/invitation/by-email", R"({"email":"x@y.z","group_id":5001})"},
        {"poll", sends(ep::notifications_user, NotificationRequest{12}), "POST", "/api/v1/notifications/user",
         R"({"since":12})"},
        {"read journal", sends(ep::journal_read, ReadJournalRequest{5001, {0, 1, 2}}), "POST", "/api/v1/journal/read",
         R"({"entries":[0,1,2],"group_id":5001})"},
        // 33 bytes of content are 44 standard characters without "="; one
        // nanosecond past the second takes nine fraction digits.
        {"push journal", sends(ep::journal_push, AppendJournalRequest{5001, {title_entry}}), "POST",
         "/api/v1/journal/push",
         R"({"group_id":5001,"journal":[{"author":null,"command":{"content":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g",)"
         R"("type":"SetTitle"},"time":"2024-05-01T10:00:00.000000001+00:00"}]})"},
        {"get pieces",
         sends(ep::blob_get, GetBlobRequest{{RequestedPiece{Resolution::Original, {5001, 5002}, fp(), 65535}}}), "POST",
         "/api/v1/blob/get",
         R"({"files":[{"content_fingerprint":)" + fp_json + R"(,"group_ids":[5001,5002],"piece_index":65535,"resolution":"original"}]})"},
        // A 32-byte key_xor is 44 URL-safe characters ending in one "="; half a
        // second past is written with three fraction digits.
        {"offer uploads",
         sends(ep::blob_suggest_uploads,
               BlobAllocRequest{5001,
                                {OfferedFile{fp(), bytes(32, 0xfb), Timestamp{1'714'557'600, 500'000'000}}},
                                {OfferedResolution{Resolution::Thumbnail,
                                                   {OfferedPiece{fp(), 3, 18446744073709551615u, true}}}}}),
         "POST", "/api/v1/blob/suggest-uploads",
         R"({"files":[{"content_fingerprint":)" + fp_json +
             R"(,"key_xor":"-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s=","ordering_time":"2024-05-01T10:00:00.500+00:00"}],)"
             R"("group_id":5001,"items":[{"files":[{"content_fingerprint":)" + fp_json +
             R"(,"if_recently_requested":true,"piece_index":3,"size":18446744073709551615}],"resolution":"thumbnail"}]})"},
        {"report held", sends(ep::blob_report_held_files, ReportHeldFilesRequest{{fp()}}), "POST",
         "/api/v1/blob/report-held-files", R"({"content_fingerprints":[)" + fp_json + "]}"},
        {"upload complete", sends(ep::blob_upload_complete, UploadCompleteRequest{{700001, 700002}}), "POST",
         "/api/v1/blob/upload-complete", R"({"blob_ids":[700001,700002]})"},
    };

    // The rule has to be in place before the first call. EXPECT inside the loop lets the remaining
    // rows run after one fails, and the row's name tells which it was.
    answer_every_call_with_an_empty_object();
    for (const auto& shape : shapes) EXPECT_TRUE(shape.send(client_)) << shape.what;

    auto requests = fake_.requests();
    // Stops the test here on a mismatch: a missing or additional request would shift the pairs
    // below and could index past the end.
    ASSERT_EQ(requests.size(), shapes.size());
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const auto& want = shapes[i];
        const auto& got = requests[i];
        SCOPED_TRACE(want.what);
        EXPECT_EQ(got.method, want.method);
        EXPECT_EQ(got.target, want.target);
        EXPECT_EQ(got.body, want.body);
        // The client holds a token in both cases, so this proves that e-mail-code calls leave it
        // out and that bearer calls do not pick up the passwordless headers. nullopt means that
        // the header is absent, not empty.
        if (want.email_code) {
            EXPECT_EQ(got.header("Authorization"), std::nullopt);
            EXPECT_EQ(got.header("rid"), "passwordless");
            EXPECT_EQ(got.header("st-auth-mode"), "header");
        } else {
            EXPECT_EQ(got.header("Authorization"), bearer);
            EXPECT_EQ(got.header("rid"), std::nullopt);
        }
        // Only requests with a body declare a type. The optional is spelled out in the first
        // branch so that both branches of the conditional have a common type.
        EXPECT_EQ(got.header("Content-Type"),
                  want.method == "POST" ? std::optional<std::string>("application/json") : std::nullopt);
    }
    // The fake knows every endpoint the client calls.
    for (const auto& got : requests) {
        EXPECT_NE(vantro_test::find_endpoint(got.method, got.endpoint), nullptr) << got.endpoint;
    }
}

TEST_F(EndpointsTest, AnswersAreReadAsTheEndpointsRecords) {
    // The two journal/push rules answer in the order they were scripted: the first push below gets
    // the 200 and the second gets the 422. Swapping the calls or the rules breaks the test.
    fake_.script(Rule::post("journal/push").respond(Reply::json(200, {{"entry_index", 4}})));
    fake_.script(Rule::post("notifications/user").respond(Reply::no_content()));
    fake_.script(Rule::post("user/create").respond(Reply::refusal(409, "account-already-exists")));
    fake_.script(Rule::post("journal/push")
                     .respond(Reply::json(422, {{"detail",
                                                 {{"type", "command-not-allowed"},
                                                  {"rejected_command_types", {"SetTitle", 3, "Delete"}}}}})));
    auto pushed = call(client_, endpoints::journal_push, AppendJournalRequest{5001, {}});
    ASSERT_TRUE(pushed);
    // Reads the answer through the type bound to the endpoint, so binding journal_push to another
    // record would show up here.
    EXPECT_EQ(decltype(endpoints::journal_push)::Answer::from_json_value(*pushed), AppendJournalResponse{4});

    auto polled = call(client_, endpoints::notifications_user, NotificationRequest{0});
    ASSERT_TRUE(polled);
    // A 204 counts as success and arrives as JSON null. Callers have to test for null before
    // decoding, since the record's reader turns it down with the error checked next.
    EXPECT_TRUE(polled->is_null());
    EXPECT_EQ(decltype(endpoints::notifications_user)::Answer::from_json_value(*polled).error().text(),
              "invalid type: null, expected struct NotificationResponse");

    auto created = call(client_, endpoints::user_create, JwtRequest{"j"});
    ASSERT_FALSE(created);
    EXPECT_EQ(error_detail_type(created.error()), detail_types::account_already_exists);

    auto refused = call(client_, endpoints::journal_push, AppendJournalRequest{5001, {}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(error_detail_type(refused.error()), detail_types::command_not_allowed);
    // The scripted list holds the number 3 between two strings. Elements that are not strings are
    // dropped, while the others are kept in order.
    EXPECT_EQ(error_detail_list(refused.error(), detail_types::rejected_command_types),
              (std::vector<std::string>{"SetTitle", "Delete"}));
}

}  // namespace
}  // namespace vantro_core::client
