/*
 * Tests the fake service mostly from outside, over real HTTP on its own port, and checks two of
 * its parts, the wire checks and the blob storage, directly on hand-built requests. The HTTP tests
 * set up rules or handlers, send calls, and then compare both the answers and what the fake
 * recorded about them, such as the rule that answered and the violations. Time is an input where
 * expiry matters: the storage takes it as a number, and the model's clock can be moved, so no test
 * sleeps until a grant runs out.
 */
#include "tests/fake_service/fake_service.hpp"

#include "tests/fake_service/storage.hpp"
#include "tests/fake_service/wire_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <httplib.h>

#include <thread>

namespace {

using namespace std::chrono_literals;
using vantro_test::BlobStorage;
using vantro_test::FakeService;
using vantro_test::RecordedRequest;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::StorageOp;

// 64 lower-case hex digits after "Bearer " is the form the wire checks accept, so a call with the
// default headers draws no violation for its credential.
const std::string bearer = "Bearer " + std::string(64, 'a');

// Makes a new client for each call, so no connection is carried over from an earlier one. The
// result is empty when no answer came; callers that go straight to -> rely on the fake answering.
httplib::Result post(FakeService& fake, const std::string& path, const std::string& body,
                     httplib::Headers headers = {{"Authorization", bearer}}) {
    httplib::Client http("127.0.0.1", fake.port());
    return http.Post(path, headers, body, "application/json");
}

// Both of the first two rules match every call, and the earlier one wins while it is armed. It
// lets call 1 pass, acts on calls 2 and 3 and is then spent, so the fallback answers calls 1 and
// 4: 202, 201, 201, 202. "x" and "/x" name the same endpoint.
TEST(FakeServiceRules, FirstArmedRuleActsAfterItsPassesForItsCount) {
    FakeService fake;
    fake.script(Rule::post("x").after(1).times(2).respond(Reply::json(201, {})).named("middle two"));
    fake.script(Rule::post("/x").always().respond(Reply::json(202, {})).named("fallback"));
    // No call goes to this endpoint, so this is the one rule that unused_rules() has to report.
    fake.script(Rule::post("never").respond(Reply::json(200, {})).named("unused"));

    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) statuses.push_back(post(fake, "/x", "{}")->status);

    EXPECT_EQ(statuses, (std::vector<int>{202, 201, 201, 202}));
    EXPECT_EQ(fake.unused_rules(), std::vector<std::string>{"unused"});
    // The log is in order of arrival: index 1 is the second call, the first that "middle two"
    // answered, and index 3 is the fourth, back with the fallback.
    auto requests = fake.requests("x");
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].rule, "middle two");
    EXPECT_EQ(requests[3].status, 202);
    EXPECT_THAT(fake.violations(), ::testing::IsEmpty());
}

TEST(FakeServiceRules, DelayLetsTheFollowingRulesAnswer) {
    FakeService fake;
    // The pattern matches "/slow" too, but a delay gives no answer of its own, so the body must
    // come from the second rule. Only a lower bound on the time is checked, since a loaded machine
    // may take longer.
    fake.script(Rule::path_matching("/slo.*").delay(150ms));
    fake.script(Rule::post("slow").respond(Reply::json(200, {{"late", true}})));
    auto start = std::chrono::steady_clock::now();
    auto result = post(fake, "/slow", "{}");
    ASSERT_TRUE(result);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_EQ(result->body, R"({"late":true})");
}

// The delay is 60 s and the limit at the end is 10 s, so the test can pass only if stop() cuts the
// delay short.
TEST(FakeServiceRules, StopWakesAPendingDelay) {
    auto fake = std::make_unique<FakeService>();
    fake->script(Rule::post("slow").delay(60s));
    std::thread caller([&, port = fake->port()] {
        httplib::Client http("127.0.0.1", port);
        http.Post("/slow", "{}", "application/json");
    });
    // The request must have reached the fake before stop() is called; otherwise the stop could
    // come first and the test would show nothing about a pending delay.
    ASSERT_TRUE(fake->wait_for([&] { return fake->count("slow") == 1; }, 5s));
    auto start = std::chrono::steady_clock::now();
    fake->stop();
    caller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(FakeServiceRouting, HandlersServeTheirEndpointAndOthersAre404) {
    // Handlers are registered without the prefix: "/echo" below is reached as "/api/echo".
    FakeService fake(FakeService::Options{"/api"});
    fake.serve("POST", "/echo", [](const RecordedRequest& r, vantro_test::ServiceModel&) {
        return Reply::bytes(200, "application/json", r.body);
    });
    EXPECT_EQ(post(fake, "/api/echo", "[1]")->body, "[1]");
    auto unknown = post(fake, "/api/nothing", "{}");
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"detail":{"type":"unknown-endpoint"}})");
    EXPECT_THAT(fake.violations(), ::testing::IsEmpty());

    // An unknown endpoint under the prefix is an ordinary 404, while a path outside the prefix is
    // also recorded as a violation.
    post(fake, "/elsewhere/echo", "{}");
    EXPECT_THAT(fake.violations(), ::testing::ElementsAre("POST /elsewhere/echo: outside the API prefix"));
    EXPECT_EQ(fake.api_base_url(), fake.origin() + "/api/");
}

TEST(FakeServiceRouting, WaitForWakesOnARequestFromAnotherThread) {
    FakeService fake;
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        post(fake, "/ping", "{}");
    });
    EXPECT_TRUE(fake.wait_for([&] { return fake.count("ping") == 1; }, 5s));
    later.join();
    // No second ping is ever sent, so this wait has to run out its 50 ms and report false.
    EXPECT_FALSE(fake.wait_for([&] { return fake.count("ping") == 2; }, 50ms));
}

TEST(WireChecks, EachRuleOfTheClientsWireForm) {
    const std::string ok_token = "Bearer " + std::string(64, 'f');
    struct Case {
        const char* what;
        RecordedRequest request;
        std::vector<std::string> violations;
    };
    // `endpoint` is copied, not moved, into the record because the target is built from it on the
    // next line. Violations quote the target, with its leading slash.
    auto api = [](std::string method, std::string endpoint, vantro_test::HeaderList headers, std::string body) {
        RecordedRequest r;
        r.method = std::move(method);
        r.endpoint = endpoint;
        r.target = "/" + endpoint;
        r.path = r.target;
        r.headers = std::move(headers);
        r.body = std::move(body);
        return r;
    };
    auto storage = [](std::string method, vantro_test::HeaderList headers) {
        RecordedRequest r;
        r.method = std::move(method);
        r.target = "/storage/o?sig=1";
        r.path = "/storage/o";
        r.storage = true;
        r.headers = std::move(headers);
        return r;
    };
    const vantro_test::HeaderList json_type{{"Content-Type", "application/json"}};
    // Takes the list by value, so `json_type` stays as it is and calls can be nested to add
    // several headers.
    auto with = [](vantro_test::HeaderList list, std::string name, std::string value) {
        list.emplace_back(std::move(name), std::move(value));
        return list;
    };
    // An empty list means the request is accepted; otherwise the messages must match in number and
    // order. {"b":1,"a":2} is valid JSON but fails for its key order, while the e-mail code row
    // with "z" before "a" passes, because those calls are exempt from sorting.
    const Case cases[] = {
        {"well-formed bearer POST", api("POST", "j", with(json_type, "Authorization", ok_token), R"({"a":{"b":1,"c":[]}})"), {}},
        {"well-formed GET", api("GET", "g", {{"Authorization", ok_token}}, ""), {}},
        {"keys out of order", api("POST", "j", with(json_type, "Authorization", ok_token), R"({"b":1,"a":2})"),
         {"POST /j: body is not compact JSON with sorted keys"}},
        {"nested keys out of order", api("POST", "j", with(json_type, "Authorization", ok_token), R"({"a":{"c":1,"b":2}})"),
         {"POST /j: body is not compact JSON with sorted keys"}},
        {"spaces", api("POST", "j", with(json_type, "Authorization", ok_token), R"({"a": 1})"),
         {"POST /j: body is not compact JSON with sorted keys"}},
        {"upper-case hex", api("POST", "j", with(json_type, "Authorization", "Bearer " + std::string(64, 'F')), "null"),
         {"POST /j: no well-formed Bearer authorization"}},
        {"short token", api("GET", "g", {{"Authorization", "Bearer abc"}}, ""), {"GET /g: no well-formed Bearer authorization"}},
        {"no content type", api("POST", "j", {{"Authorization", ok_token}}, "null"),
         {"POST /j: Content-Type is not application/json"}},
        {"e-mail code in declared order",
         api("POST", "auth/signinup/code", with(with(json_type, "rid", "passwordless"), "st-auth-mode", "header"),
             R"({"email":"a@b.c","z":1,"a":2})"),
         {}},
        {"e-mail code with a bearer",
         api("POST", "auth/signinup/code/resend",
             with(with(with(json_type, "rid", "passwordless"), "st-auth-mode", "header"), "Authorization", ok_token), "{}"),
         {"POST /auth/signinup/code/resend: e-mail-code call carries Authorization"}},
        {"e-mail code without markers", api("POST", "auth/signinup/code", json_type, "{}"),
         {"POST /auth/signinup/code: rid is not passwordless", "POST /auth/signinup/code: st-auth-mode is not header"}},
        {"clean storage call", storage("PUT", {}), {}},
        {"storage with headers", storage("GET", {{"Authorization", ok_token}, {"Content-Type", "x"}}),
         {"GET /storage/o?sig=1: storage request carries Authorization",
          "GET /storage/o?sig=1: storage request carries Content-Type"}},
    };
    for (const auto& c : cases) EXPECT_EQ(vantro_test::protocol_violations(c.request), c.violations) << c.what;
}

TEST(BlobStorage, ServesOnlyMatchingUnexpiredUnrevokedGrants) {
    BlobStorage storage;
    const std::int64_t now = 1'000'000;
    // For a target without a query, find() gives npos and substr() keeps the whole text, which the
    // unsigned request at the end of this test relies on.
    auto request = [](std::string method, const std::string& target, std::string body = {}) {
        RecordedRequest r;
        r.method = std::move(method);
        r.target = target;
        r.path = target.substr(0, target.find('?'));
        r.storage = true;
        r.body = std::move(body);
        return r;
    };
    // Three grants on one object, differing in ticket and operation, all with expiry 1000010.
    std::string put = storage.presign("obj", StorageOp::Put, 7, now + 10);
    std::string get = storage.presign("obj", StorageOp::Get, 8, now + 10);
    std::string revoked = storage.presign("obj", StorageOp::Get, 9, now + 10);
    storage.revoke_ticket(9);
    EXPECT_THAT(put, ::testing::MatchesRegex("/storage/obj\\?ticket=7&op=put&expires=1000010&sig=[0-9a-f]{32}"));

    EXPECT_EQ(storage.serve(request("GET", get), now).status, 404);  // nothing stored yet
    EXPECT_EQ(storage.serve(request("GET", put), now).status, 403);  // wrong method for the grant
    // Only the ticket number changes and the old signature stays, so the 403 shows that the
    // signature covers the ticket. The next case does the same for the object's name.
    std::string tampered = put;
    tampered.replace(tampered.find("ticket=7"), 8, "ticket=8");
    EXPECT_EQ(storage.serve(request("PUT", tampered, "x"), now).status, 403);
    std::string other_object = put;
    other_object.replace(0, std::string("/storage/obj").size(), "/storage/obk");
    EXPECT_EQ(storage.serve(request("PUT", other_object, "x"), now).status, 403);
    EXPECT_EQ(storage.serve(request("PUT", put, "late"), now + 11).status, 403);  // expired
    // None of the refused uploads may have left anything behind.
    EXPECT_EQ(storage.object("obj"), std::nullopt);

    // The expiry second itself still counts as valid: now + 10 is accepted here, now + 11 was
    // refused above.
    EXPECT_EQ(storage.serve(request("PUT", put, "bytes"), now + 10).status, 200);
    Reply got = storage.serve(request("GET", get), now);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "bytes");
    EXPECT_EQ(got.content_type, "application/octet-stream");
    // Ticket 8 has just read the same object, so this refusal comes from revoking ticket 9 alone.
    EXPECT_EQ(storage.serve(request("GET", revoked), now).status, 403);
    EXPECT_EQ(storage.serve(request("GET", "/storage/obj"), now).status, 403);  // unsigned
}

TEST(FakeServiceStorage, ClockDecidesExpiryOfIssuedUrls) {
    FakeService fake;
    auto now = fake.model().now().seconds;
    std::string url = fake.presign_put("o1", 1, now + 60);
    ASSERT_TRUE(url.starts_with(fake.origin() + "/storage/o1?"));
    // The issued URL is absolute, but the client already holds the host and port, so only the part
    // after the origin is sent.
    std::string target = url.substr(fake.origin().size());
    httplib::Client http("127.0.0.1", fake.port());
    EXPECT_EQ(http.Put(target, "one", "")->status, 200);
    // The grant lasts 60 s and the clock moves 61 s, so the same URL that worked a moment ago is
    // now expired.
    fake.model().advance_clock(61s);
    EXPECT_EQ(http.Put(target, "two", "")->status, 403);
    EXPECT_EQ(fake.model().object("o1"), "one");
}

}  // namespace
