// The control API of the standalone fake, over HTTP as the end-to-end tests
// use it, with the program's own client playing the program under test.
#include "tests/fake_service/control_api.hpp"

#include "core/endpoints/endpoints.hpp"
#include "tests/fake_service/blob_framing.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <httplib.h>

#include <future>

namespace control_api_test {

using ::testing::IsEmpty;
using ::testing::SizeIs;
using vantro_test::FakeService;
using Json = nlohmann::json;
namespace client = vantro_core::client;
namespace endpoints = vantro_core::client::endpoints;

// What one control call came back with. When no answer arrived at all, status stays 0 and body
// stays null, so a later status check or body.at() fails instead of passing by chance.
struct Answer {
    int status = 0;
    Json body;
};

// Turns the token text of a control answer into the raw bytes the client takes: each pair of hex
// digits becomes one byte, so "0a1f" gives {0x0a, 0x1f} and 64 digits give 32 bytes. A single
// trailing digit is dropped, and text that does not start as a hex number makes std::stoi throw.
std::vector<std::uint8_t> token_bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Starts a fresh fake for each test, so ids, the request log and the outbox carry nothing over
// between tests. Body checking is on, which lets TearDown assert that the program's client kept to
// the wire rules.
struct ControlFake : ::testing::Test {
    FakeService fake{FakeService::Options{.api_prefix = "", .check_bodies = true, .control_api = true}};

    // Makes one control call over its own connection, so a test may leave one waiting on another
    // thread while it makes more. The path is appended as written: a query must already be
    // percent-encoded, as in "users?email=alice%40example.org". A POST without a body sends the
    // JSON text null.
    Answer control(const std::string& method, const std::string& path, const Json& body = nullptr) const {
        httplib::Client http("127.0.0.1", fake.port());
        // Must stay above the longest timeout_ms a test passes through here (20,000), or the
        // client would give up before the fake sends its 408.
        http.set_read_timeout(30, 0);
        const std::string target = std::string(vantro_test::control_path_prefix) + path;
        auto result = method == "GET" ? http.Get(target.c_str())
                                      : http.Post(target.c_str(), body.dump(), "application/json");
        // A transport failure is recorded without ending the test, since this helper returns a
        // value and so cannot use ASSERT. The caller gets the empty Answer.
        if (!result) {
            ADD_FAILURE() << method << " " << target << ": no answer";
            return {};
        }
        EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << target;
        // With exceptions off, a body that is not JSON becomes a discarded value, so the failure
        // below can show the raw text.
        Json parsed = Json::parse(result->body, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << target << " answered " << result->body;
        return {result->status, std::move(parsed)};
    }

    // Seeds a user and returns the whole answer, which client_of() and poll() need for its
    // device_token. A null edition is sent as an explicit null rather than left out.
    Json new_user(const std::string& email, const Json& edition = nullptr) {
        Answer added = control("POST", "users", {{"email", email}, {"edition", edition}});
        EXPECT_EQ(added.status, 200) << added.body;
        return added.body;
    }

    // Builds a client that signs its calls with the seeded user's device token, so no sign-in is
    // needed. Each call makes a new client; nothing is kept between them.
    client::Client client_of(const Json& user) const {
        return client::Client(fake.api_base_url(), token_bytes(user.at("device_token").get<std::string>()));
    }

    // A Bearer call as the seeded user's program would make it.
    void poll(const Json& user) const {
        auto sent = client::call(client_of(user), endpoints::notifications_user, client::NotificationRequest{0});
        EXPECT_TRUE(sent.has_value()) << (sent ? "" : sent.error().debug_text());
    }

    // Set by a test that sends what the program never would.
    bool breaks_wire_rules = false;

    // Runs after every test of this fixture, so a wire breach fails even a test that never looks
    // at the violations.
    void TearDown() override {
        if (!breaks_wire_rules) {
            EXPECT_THAT(fake.violations(), IsEmpty());
        }
    }
};

TEST_F(ControlFake, AddedUserHasMasterGroupAndBoundDeviceToken) {
    const Json alice = new_user("alice@example.org", "business");
    EXPECT_EQ(alice.at("email"), "alice@example.org");
    const std::string token = alice.at("device_token");
    // 64 hex digits stand for the 32 token bytes that token_bytes() hands to the client.
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Looks straight into the model, in this process, to check that the ids in the HTTP answer are
    // the ones the service really holds.
    const auto user = fake.model().user(alice.at("user_id"));
    ASSERT_TRUE(user.has_value());
    EXPECT_EQ(user->master_group_id, alice.at("master_group_id"));
    // The token is bound: the service answers it as that user.
    auto info = client::call(client_of(alice), endpoints::account_info);
    ASSERT_TRUE(info.has_value()) << info.error().debug_text();
    EXPECT_EQ(*info, (Json{{"edition", "business"}}));

    const Json bob = new_user("bob@example.org");
    EXPECT_NE(bob.at("device_token"), alice.at("device_token"));
    // The null edition sent by new_user() must be stored as no edition, not as an empty text.
    EXPECT_EQ(fake.model().user(bob.at("user_id"))->edition, std::nullopt);

    Answer found = control("GET", "users?email=alice%40example.org");
    EXPECT_EQ(found.status, 200);
    // nlohmann::json compares objects regardless of key order, so this checks the exact set of
    // keys and their values but not their order on the wire.
    EXPECT_EQ(found.body, (Json{{"user_id", alice.at("user_id")}, {"email", "alice@example.org"},
                                {"master_group_id", alice.at("master_group_id")}, {"edition", "business"}}));
    EXPECT_EQ(control("GET", "users?email=nobody%40example.org").status, 404);

    EXPECT_EQ(control("POST", "edition", {{"user_id", bob.at("user_id")}, {"edition", "family"}}).status, 200);
    EXPECT_EQ(fake.model().user(bob.at("user_id"))->edition, "family");
    // The test counts on id 1 belonging to neither seeded user, so the edition has nobody to go
    // to.
    EXPECT_EQ(control("POST", "edition", {{"user_id", 1}, {"edition", nullptr}}).status, 404);
}

TEST_F(ControlFake, RefusesMalformedOrDuplicateCalls) {
    (void)new_user("alice@example.org");
    // One refused call and the status it must get. A GET ignores the body.
    struct Case {
        std::string method;
        std::string path;
        Json body;
        int status;
    };
    // The first row needs the user seeded above to be a duplicate. The others differ in what is
    // wrong: a missing, mistyped, unknown or negative field, a body that is no object, a bad or
    // absent query value, an unknown path, and a known path with the wrong method, which is a 404
    // as well.
    const std::vector<Case> cases{
        {"POST", "users", {{"email", "alice@example.org"}}, 409},
        {"POST", "users", Json::object(), 422},
        {"POST", "users", {{"email", 7}}, 422},
        {"POST", "users", {{"email", "x@example.org"}, {"edition", 3}}, 422},
        {"POST", "users", {{"email", "x@example.org"}, {"extra", true}}, 422},
        {"POST", "users", Json::array(), 422},
        {"POST", "organisations", {{"id", "3"}, {"name", "Org"}}, 422},
        {"POST", "organisation-members", {{"organisation_id", 1}, {"user_id", 1}}, 422},
        {"POST", "wait", {{"path", "/x"}}, 422},
        {"POST", "wait", {{"path", "/x"}, {"timeout_ms", -1}}, 422},
        {"POST", "wait-files", {{"timeout_ms", 10}}, 422},
        {"GET", "requests?since=x", nullptr, 422},
        {"GET", "outbox", nullptr, 422},
        {"GET", "nothing-here", nullptr, 404},
        {"POST", "requests", Json::object(), 404},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after one fails; the messages name the
    // row.
    for (const auto& c : cases) {
        Answer answer = control(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body.dump();
        EXPECT_TRUE(answer.body.contains("detail")) << c.path << ": " << answer.body;
    }
}

TEST_F(ControlFake, OrganisationsTakeChosenIdsAndMembers) {
    const Json alice = new_user("alice@example.org");
    const Json bob = new_user("bob@example.org");
    EXPECT_EQ(control("POST", "organisations", {{"id", 3}, {"name", "Three"}}).body, (Json{{"id", 3}}));
    // Without an id the service takes the next one from its counter, which starts at 9001 here and
    // was not moved by the lower chosen id 3.
    EXPECT_EQ(control("POST", "organisations", {{"name", "Next"}}).body, (Json{{"id", 9001}}));
    // A taken id is refused even under another name; the first organisation stays, as the listing
    // at the end shows with the name "Three".
    EXPECT_EQ(control("POST", "organisations", {{"id", 3}, {"name", "Again"}}).status, 409);
    // A chosen id ahead of the counter moves it past that id.
    EXPECT_EQ(control("POST", "organisations", {{"id", 9002}, {"name", "Ahead"}}).body, (Json{{"id", 9002}}));
    // The counter would have given 9002 next, but that id was just chosen, so the next free one is
    // 9003. Without the move two organisations would share an id.
    EXPECT_EQ(control("POST", "organisations", {{"name", "After"}}).body, (Json{{"id", 9003}}));

    // Sends the membership call and returns the whole Answer, so that each check below can look at
    // either its status or its body.
    const auto member = [&](const Json& user, std::int64_t organisation, const std::string& role) {
        return control("POST", "organisation-members",
                       {{"organisation_id", organisation}, {"user_id", user.at("user_id")}, {"role", role}});
    };
    EXPECT_EQ(member(alice, 3, "admin").status, 200);
    EXPECT_EQ(member(bob, 3, "member").body, Json::object());
    // Both the user and the organisation exist here, so the 422 can only come from the role. The
    // next two calls use a valid role and get 404 for an unknown organisation and an unknown user.
    EXPECT_EQ(member(bob, 3, "owner").status, 422);
    EXPECT_EQ(member(bob, 4, "member").status, 404);
    EXPECT_EQ(control("POST", "organisation-members", {{"organisation_id", 3}, {"user_id", 1}, {"role", "member"}}).status,
              404);

    // The seeded admin sees the organisation through the service's own endpoint.
    auto listed = client::call(client_of(alice), endpoints::organisation_list, client::NullBody{});
    ASSERT_TRUE(listed.has_value()) << listed.error().debug_text();
    EXPECT_EQ(listed->at("organisations"),
              (Json::array({{{"id", 3}, {"name", "Three"}, {"role", "admin"}, {"members", nullptr}}})));
}

TEST_F(ControlFake, OutboxGivesTheLatestCodeMailed) {
    // Nothing has been mailed to this address yet, which is a 404 and not an empty code.
    EXPECT_EQ(control("GET", "outbox?email=carol%40example.org").status, 404);
    // Asking for a sign-in code needs no bound user, so any 32 bytes serve as this device's token.
    client::Client anyone(fake.api_base_url(), std::vector<std::uint8_t>(32, 0x11));
    // Two codes are requested so that the outbox has an earlier one it must not answer with.
    for (int i = 0; i < 2; ++i) {
        auto sent = client::call(anyone, endpoints::signin_code, client::SigninCodeRequest{"carol@example.org"});
        ASSERT_TRUE(sent.has_value()) << sent.error().debug_text();
    }
    Answer code = control("GET", "outbox?email=carol%40example.org");
    EXPECT_EQ(code.status, 200);
    // The expected code is read from the model after both requests rather than written out, so the
    // test does not depend on how codes are made.
    EXPECT_EQ(code.body, (Json{{"code", *fake.model().last_code("carol@example.org")}}));
}

TEST_F(ControlFake, LogHoldsOnlyTheProgramsRequestsWithTheirUsers) {
    const Json alice = new_user("alice@example.org");
    // new_user() has already made a control call by now, so an empty log shows that such calls
    // leave no entry and use up no number.
    EXPECT_EQ(control("GET", "requests").body, Json::array());
    EXPECT_EQ(control("GET", "log-position").body, (Json{{"n", 0}}));
    poll(alice);
    // These token bytes were never given out by the fake, so the call is refused. It still gets
    // number 2 in the log, with status 401.
    client::Client unbound(fake.api_base_url(), std::vector<std::uint8_t>(32, 0x22));
    EXPECT_FALSE(client::call(unbound, endpoints::notifications_user, client::NotificationRequest{0}).has_value());
    poll(alice);

    const std::int64_t id = alice.at("user_id");
    // Builds the expected log entry. The user is passed as Json so that null can stand for a
    // request without a user.
    const auto entry = [&](int n, int status, const Json& user) {
        return Json{{"n", n}, {"method", "POST"}, {"path", "/notifications/user"}, {"status", status}, {"user_id", user}};
    };
    // Answered (the news of the new master group) for the bound token; 401
    // for the unbound one, which acts for no user.
    EXPECT_EQ(control("GET", "requests").body, (Json::array({entry(1, 200, id), entry(2, 401, nullptr), entry(3, 200, id)})));
    // since is exclusive: 2 leaves out entry 2 itself and gives only entry 3, and 3, the latest
    // number, gives an empty list rather than an error.
    EXPECT_EQ(control("GET", "requests?since=2").body, (Json::array({entry(3, 200, id)})));
    EXPECT_EQ(control("GET", "requests?since=3").body, Json::array());
    EXPECT_EQ(control("GET", "log-position").body, (Json{{"n", 3}}));
    EXPECT_THAT(fake.requests(), SizeIs(3));
    EXPECT_EQ(control("GET", "violations").body, Json::array());
}

TEST_F(ControlFake, ViolationsListWhatTheProgramsBroke) {
    // Uses a plain HTTP client, because the program's own client would not produce this body.
    httplib::Client http("127.0.0.1", fake.port());
    // Keys out of order in a Bearer body.
    auto sent = http.Post("/notifications/user", {{"Authorization", "Bearer " + std::string(64, 'a')}},
                          R"({"since":0,"a":1})", "application/json");
    ASSERT_TRUE(sent);
    const Answer violations = control("GET", "violations");
    EXPECT_EQ(violations.status, 200);
    ASSERT_TRUE(violations.body.is_array());
    // Only checks that something was reported, since one bad body can break several rules: "a" is
    // also a key that the endpoint's shape does not declare.
    EXPECT_FALSE(violations.body.empty());
    EXPECT_EQ(violations.body, Json(fake.violations()));
    // Control calls themselves, whatever their form, add none.
    (void)http.Get("/__test/violations", {{"Authorization", "Bearer nonsense"}});
    EXPECT_EQ(control("GET", "violations").body, violations.body);
    // Keeps TearDown from failing the test over the violations it has just provoked.
    breaks_wire_rules = true;
}

TEST_F(ControlFake, WaitAnswersTheMatchingRequestOnceAnswered) {
    const Json alice = new_user("alice@example.org");
    const Json bob = new_user("bob@example.org");
    const std::int64_t bob_id = bob.at("user_id");
    // The wait must run on another thread, because it blocks until Bob's second poll is answered.
    // It makes no difference whether it reaches the fake before or after the polls: without since,
    // it also counts requests already logged.
    auto waited = std::async(std::launch::async, [&] {
        // The path is given without its leading slash here and with one in the calls further down;
        // both must match the logged "/notifications/user".
        return control("POST", "wait", {{"path", "notifications/user"}, {"user_id", bob_id}, {"count", 2},
                                        {"timeout_ms", 20'000}});
    });
    poll(alice);
    poll(bob);
    poll(alice);
    poll(bob);
    const Answer answer = waited.get();
    EXPECT_EQ(answer.status, 200);
    // The polls are numbered 1 Alice, 2 Bob, 3 Alice, 4 Bob. Counting only Bob's, the second match
    // is number 4; without the user filter it would have been 2.
    EXPECT_EQ(answer.body, (Json{{"n", 4}, {"method", "POST"}, {"path", "/notifications/user"}, {"status", 200},
                                 {"user_id", bob_id}}));

    // Filters: since, method, prefix, status.
    EXPECT_EQ(control("POST", "wait", {{"path", "/notifications/"}, {"prefix", true}, {"since", 2}, {"timeout_ms", 0}})
                  .body.at("n"),
              3);
    EXPECT_EQ(control("POST", "wait", {{"path", "/notifications/user"}, {"method", "GET"}, {"timeout_ms", 0}}).status,
              408);
    EXPECT_EQ(control("POST", "wait", {{"path", "/notifications/user"}, {"status", 204}, {"timeout_ms", 0}}).status, 408);
    // Without prefix the whole path must be equal, so "/notifications" does not match
    // "/notifications/user".
    EXPECT_EQ(control("POST", "wait", {{"path", "/notifications"}, {"timeout_ms", 0}}).status, 408);
}

TEST_F(ControlFake, WaitTimesOutWithTheMatchesSoFar) {
    const Json alice = new_user("alice@example.org");
    poll(alice);
    const Answer answer =
        control("POST", "wait", {{"path", "/notifications/user"}, {"count", 3}, {"timeout_ms", 100}});
    EXPECT_EQ(answer.status, 408);
    // One of the three requests wanted had come, and the 408 reports that number next to the usual
    // detail record.
    EXPECT_EQ(answer.body, (Json{{"detail", {{"type", "timeout"}}}, {"matches", 1}}));
}

// Drives ControlApi directly, without a server. The model is declared first because the api keeps
// only a reference to it.
TEST(ControlApiStop, StoppingEndsPendingAndLaterWaits) {
    vantro_test::ServiceModel model;
    vantro_test::ControlApi api(model);
    const vantro_test::ControlRequest wait{"POST", "/__test/wait", {}, R"({"path":"/never","timeout_ms":600000})",
                                           "127.0.0.1"};
    // handle() blocks its caller during a wait, so it needs its own thread for stop() to be called
    // meanwhile. If stop() failed to wake it, get() would hang for the full 600,000 ms.
    auto waited = std::async(std::launch::async, [&] { return api.handle(wait); });
    // Whether the wait has begun or not, it ends now rather than in 10 minutes.
    api.stop();
    EXPECT_EQ(waited.get().status, 503);
    // Stopping is lasting: a wait that begins afterwards ends at once as well.
    EXPECT_EQ(api.handle(wait).status, 503);
}

TEST(ControlApiPeers, OnlyLoopbackPeersAreAnswered) {
    struct Case {
        std::string address;
        bool loopback;
    };
    for (const auto& [address, loopback] : std::vector<Case>{{"127.0.0.1", true},
                                                             {"127.255.3.4", true},
                                                             {"::1", true},
                                                             {"::ffff:127.0.0.1", true},
                                                             {"10.0.0.1", false},
                                                             {"128.0.0.1", false},
                                                             {"::2", false},
                                                             {"::ffff:10.0.0.1", false},
                                                             {"fe80::1", false},
                                                             {"", false},
                                                             {"localhost", false}}) {
        EXPECT_EQ(vantro_test::is_loopback_peer(address), loopback) << address;
    }
    vantro_test::ServiceModel model;
    vantro_test::ControlApi api(model);
    const auto answer = api.handle({"POST", "/__test/users", {}, R"({"email":"a@example.org"})", "192.168.1.20"});
    EXPECT_EQ(answer.status, 403);
    EXPECT_EQ(answer.body, R"({"detail":{"type":"forbidden"}})");
    // The refusal must come before the call has any effect, so no user may exist now.
    EXPECT_FALSE(model.user_by_email("a@example.org").has_value());
    // The same call from a loopback address succeeds, which shows that the address alone caused
    // the 403.
    EXPECT_EQ(api.handle({"POST", "/__test/users", {}, R"({"email":"a@example.org"})", "127.0.0.1"}).status, 200);
}

// Groups and stored files: what a journey waits on once the program has
// uploaded a photo.
TEST_F(ControlFake, GroupsShowMembersAndStoredFiles) {
    const Json alice = new_user("alice@example.org");
    const Json bob = new_user("bob@example.org");
    const std::int64_t alice_id = alice.at("user_id");
    const std::int64_t bob_id = bob.at("user_id");
    // The album and its second member are put straight into the model, so no journal entries or
    // invitations are needed.
    const std::int64_t album = fake.model().add_album(alice_id);
    (void)fake.model().add_member(album, bob_id);

    // The album exists but holds no file yet, so the wait runs into its timeout.
    EXPECT_EQ(control("POST", "wait-files", {{"user_id", alice_id}, {"count", 1}, {"timeout_ms", 50}}).status, 408);

    // Started before the upload so that it can be pending while the pieces arrive; it ends once
    // the confirmed file counts for this album.
    auto waited = std::async(std::launch::async, [&] {
        return control("POST", "wait-files", {{"group_id", album}, {"count", 1}, {"timeout_ms", 20'000}});
    });
    // Alice's program offers one photo's original, uploads and confirms it.
    const auto fingerprint = vantro_test::fingerprint_ending(7);
    const vantro_core::Timestamp taken{1'714'557'600, 0};
    // Offers one file with one piece: index 0 of the original, 16 bytes long. The blob written
    // below must carry the same fingerprint, resolution, index and length.
    client::BlobAllocRequest offer{.group_id = album,
                                   .files = {{fingerprint, std::vector<std::uint8_t>(32, 7), taken}},
                                   .items = {{vantro_core::Resolution::Original, {{fingerprint, 0, 16, false}}}}};
    auto offered = client::call(client_of(alice), endpoints::blob_suggest_uploads, offer);
    ASSERT_TRUE(offered.has_value()) << offered.error().debug_text();
    auto tickets = client::BlobAllocResponse::from_json_value(*offered);
    ASSERT_TRUE(tickets.has_value());
    // One offered piece must yield exactly one ticket. ASSERT guards the tickets[0] accesses that
    // follow.
    ASSERT_THAT(tickets->tickets, SizeIs(1));
    const std::string blob =
        vantro_test::write_blob({{fingerprint.to_string(), "original", 0, std::string(16, 'p')}});
    auto put = client_of(alice).put(tickets->tickets[0].url, std::vector<std::uint8_t>(blob.begin(), blob.end()));
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->status, 200);
    // The PUT alone only delivers the bytes; this call confirms the ticket's blob by its id, after
    // which the waiting call can answer.
    auto confirmed = client::call(client_of(alice), endpoints::blob_upload_complete,
                                  client::UploadCompleteRequest{{tickets->tickets[0].id}});
    ASSERT_TRUE(confirmed.has_value()) << confirmed.error().debug_text();

    const Answer files = waited.get();
    EXPECT_EQ(files.status, 200);
    // nlohmann reads a braced list of pairs that start with a string as an object and other lists
    // as an array, so {alice_id, bob_id} becomes an array. Members stand in joining order, creator
    // first, and the journal is empty because the test pushed no entries.
    const Json group = {{"id", album},
                        {"kind", "album"},
                        {"creator", alice_id},
                        {"members", {alice_id, bob_id}},
                        {"journal_length", 0},
                        {"organisation_id", nullptr},
                        {"files", {{{"content_fingerprint", fingerprint.to_string()}, {"stored", {"original"}}}}}};
    EXPECT_EQ(files.body, Json::array({group}));
    // Bob's groups: his master group and the album.
    const Answer bobs = control("GET", fmt::format("groups?user_id={}", bob_id));
    // Must hold before the two elements are indexed below.
    ASSERT_THAT(bobs.body, SizeIs(2));
    EXPECT_EQ(bobs.body[0].at("kind"), "master");
    EXPECT_EQ(bobs.body[0].at("id"), bob.at("master_group_id"));
    EXPECT_EQ(bobs.body[1], group);
    // The storage PUT was made for Alice's ticket: the log says so.
    const Answer put_entry = control("POST", "wait", {{"path", "/storage/"}, {"prefix", true}, {"timeout_ms", 0}});
    EXPECT_EQ(put_entry.body.at("user_id"), alice_id);
    EXPECT_EQ(put_entry.body.at("method"), "PUT");
    // Thumbnails were never uploaded.
    EXPECT_EQ(control("POST", "wait-files", {{"count", 1}, {"resolution", "thumbnail"}, {"timeout_ms", 0}}).status, 408);
}

}  // namespace control_api_test
