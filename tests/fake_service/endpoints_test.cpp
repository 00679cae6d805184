/*
 * Hands hand-built requests to endpoint_violations() and compares the result with exact message
 * lists, so the wording, the JSON path and the number of breaches are all pinned. No server runs:
 * api() fills in a RecordedRequest directly, and one table of cases covers missing keys,
 * alphabets, list limits, ranges, dates, journal entries and key order. An empty expected list
 * means that the body is accepted or that the endpoint is unknown and therefore not checked.
 */
#include "tests/fake_service/endpoints.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using vantro_test::RecordedRequest;

// Leaves the other fields at their defaults, so storage stays false and the request counts as an
// API call. "user/login" gives the target "/user/login", the form that the expected messages
// quote.
RecordedRequest api(std::string method, std::string endpoint, std::string body) {
    RecordedRequest r;
    r.method = std::move(method);
    r.endpoint = endpoint;
    r.target = "/" + endpoint;
    r.path = r.target;
    r.body = std::move(body);
    return r;
}

// Repeats one valid fingerprint n times; 0 gives "[]". As the elements are equal, the 50-element
// case also shows that duplicates are no breach.
std::string fingerprints(std::size_t n) {
    std::string out = "[";
    // The comma goes before each element but the first, since JSON allows none after the last.
    for (std::size_t i = 0; i < n; ++i) out += std::string(i ? "," : "") + "\"00112233-4455-6677-8899-aabbccddeeff\"";
    return out + "]";
}

TEST(EndpointShapes, BodiesTheServiceCouldNotTakeAreViolations) {
    // Stops right after the ordering_time key: a date case appends its value and closes the file
    // object, the list and the body itself. "AAA=" is well-formed in both base64 alphabets, so the
    // date is the only breach.
    const std::string offer_prefix =
        R"({"files":[{"content_fingerprint":"00112233-4455-6677-8899-aabbccddeeff","key_xor":"AAA=","ordering_time":)";
    struct Case {
        const char* what;
        RecordedRequest request;
        std::vector<std::string> violations;
    };
    // The root of the body is written "/", and array elements count from 0. "-_8=" and "+/8="
    // encode the same two bytes, FB FF, in the two alphabets: an invitation payload takes the
    // first, a sealed journal field the second. 65536 is one above the largest u16, as 51 is one
    // above the list limit.
    const Case cases[] = {
        {"well-formed", api("POST", "invitation/create", R"({"group_id":null,"invitation_id":"a","is_encrypted":false,"payload":"-_8="})"), {}},
        {"null left out", api("POST", "invitation/create", R"({"invitation_id":"a","is_encrypted":false,"payload":"-_8="})"),
         {"POST /invitation/create: body at /: missing key \"group_id\""}},
        {"standard alphabet", api("POST", "invitation/create", R"({"group_id":1,"invitation_id":"a","is_encrypted":false,"payload":"+/8="})"),
         {"POST /invitation/create: body at /payload: expected padded URL-safe base64"}},
        {"unpadded", api("POST", "invitation/create", R"({"group_id":1,"invitation_id":"a","is_encrypted":false,"payload":"-_8"})"),
         {"POST /invitation/create: body at /payload: expected padded URL-safe base64"}},
        {"extra key", api("POST", "user/login", R"({"jwt":"j","x":1})"), {"POST /user/login: body at /: unexpected key \"x\""}},
        {"not null", api("POST", "organisation/list", "{}"), {"POST /organisation/list: body at /: expected null"}},
        {"upper-case fingerprint", api("POST", "blob/report-held-files", R"({"content_fingerprints":["00112233-4455-6677-8899-AABBCCDDEEFF"]})"),
         {"POST /blob/report-held-files: body at /content_fingerprints/0: expected a lower-case hyphenated UUID"}},
        {"50 fingerprints", api("POST", "blob/report-held-files", R"({"content_fingerprints":)" + fingerprints(50) + "}"), {}},
        {"51 fingerprints", api("POST", "blob/report-held-files", R"({"content_fingerprints":)" + fingerprints(51) + "}"),
         {"POST /blob/report-held-files: body at /content_fingerprints: 51 elements, at most 50 allowed"}},
        {"Z offset", api("POST", "blob/suggest-uploads", offer_prefix + R"("2024-05-01T10:00:00Z"}],"group_id":1,"items":[]})"),
         {"POST /blob/suggest-uploads: body at /files/0/ordering_time: expected an RFC 3339 UTC date-time"}},
        {"needless digits", api("POST", "blob/suggest-uploads", offer_prefix + R"("2024-05-01T10:00:00.500000+00:00"}],"group_id":1,"items":[]})"),
         {"POST /blob/suggest-uploads: body at /files/0/ordering_time: expected an RFC 3339 UTC date-time"}},
        {"piece index out of range",
         api("POST", "blob/get", R"({"files":[{"content_fingerprint":"00112233-4455-6677-8899-aabbccddeeff","group_ids":[1],"piece_index":65536,"resolution":"full"}]})"),
         {"POST /blob/get: body at /files/0/piece_index: expected u16"}},
        {"unknown resolution",
         api("POST", "blob/get", R"({"files":[{"content_fingerprint":"00112233-4455-6677-8899-aabbccddeeff","group_ids":[1],"piece_index":0,"resolution":"Full"}]})"),
         {"POST /blob/get: body at /files/0/resolution: expected a resolution name"}},
        {"entry without author",
         api("POST", "journal/push", R"({"group_id":1,"journal":[{"command":{"type":"SetEcoMode","value":true},"time":"2024-05-01T10:00:00+00:00"}]})"),
         {"POST /journal/push: body at /journal/0: missing key \"author\""}},
        {"sealed field in the URL-safe alphabet",
         api("POST", "journal/push", R"({"group_id":1,"journal":[{"author":null,"command":{"content":"-_8=","type":"SetTitle"},"time":"2024-05-01T10:00:00+00:00"}]})"),
         {"POST /journal/push: body at /journal/0/command/content: expected padded standard base64"}},
        {"no wire type",
         api("POST", "journal/push", R"({"group_id":1,"journal":[{"author":null,"command":{"type":"SetVideo"},"time":"2024-05-01T10:00:00+00:00"}]})"),
         {"POST /journal/push: body at /journal/0/command/type: unknown command type \"SetVideo\""}},
        {"e-mail code out of order", api("POST", "auth/signinup/code/consume", R"({"deviceId":"d","preAuthSessionId":"p","userInputCode":"1"})"),
         {"POST /auth/signinup/code/consume: body at /: keys not in declared order"}},
        {"unknown endpoint", api("POST", "somewhere", R"({"x":1})"), {}},
    };
    // EXPECT_EQ lets the remaining cases run after a failure, and c.what tells which one failed.
    for (const auto& c : cases) EXPECT_EQ(vantro_test::endpoint_violations(c.request), c.violations) << c.what;
}

}  // namespace
