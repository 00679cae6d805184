/*
 * Runs the HTTP client against a fake service on the loopback interface and compares what each
 * side saw: the results the caller gets, the requests the fake recorded and the lines the client
 * logged. A test scripts the fake's replies first, then makes its calls, then reads the records.
 * Rules for the same endpoint answer in the order they were scripted, so the order of calls
 * matters. Captured log lines pile up until cleared, which is why loops over cases clear them
 * after each one.
 */
#include "core/client/client.hpp"

#include "core/client/answer_headers.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <limits>
#include <atomic>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using vantro_core::client::Client;
using vantro_core::client::ClientError;
using vantro_core::client::HttpSettings;
using vantro_core::client::MonotonicClock;
using vantro_core::client::TransportFailure;
using vantro_core::log::Level;
using vantro_test::FakeService;
using vantro_test::LogCapture;
using vantro_test::LogLine;
using vantro_test::Reply;
using vantro_test::Rule;
using json = nlohmann::json;
using Kind = ClientError::Kind;

constexpr std::string_view target = "vantro_core::client";

// Byte i is 8 * i: leading zeros and letters both occur in the hex form.
std::array<std::uint8_t, 32> test_token() {
    // The largest value is 31 * 8 = 248, which still fits a byte, so the cast loses nothing.
    std::array<std::uint8_t, 32> token{};
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 8);
    return token;
}
// The lower-case hex form of test_token(), two digits a byte: byte 1 is 8 and gives "08", byte 31
// is 248 and gives "f8". Change both together, or the header and secrecy checks compare against
// the wrong text.
constexpr std::string_view token_hex = "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8";

// The span borrows the characters, so the text must outlive the request that sends them. A string
// literal passed here contributes its characters without the closing null.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ClientTest : public ::testing::Test {
protected:
    // Runs at the end of every test of this fixture, while fake_ is still alive, since members are
    // destroyed after the destructor's body. A test can thus fail here although its own checks
    // passed.
    ~ClientTest() override { EXPECT_THAT(fake_.violations(), ::testing::IsEmpty()); }

    // Every call builds a new client with the same base URL and token. Tests that need shared
    // connections must copy one client instead of calling this twice.
    Client client(HttpSettings settings = {}) { return Client(fake_.api_base_url(), test_token(), std::move(settings)); }

    // The fake is declared first so that clients (and their open connections)
    // go before it stops.
    // These tests exercise the transport with arbitrary bodies, also on real
    // endpoint paths, so the fake does not check bodies against endpoints.
    FakeService fake_{FakeService::Options{"/api/v1", false}};
    LogCapture log_;
};

// The default json type stores object members sorted by key, so "group_id" goes out before
// "journal" although the test names it second. A null body is sent as the four characters null,
// while a GET has neither a body nor a Content-Type.
TEST_F(ClientTest, AuthorisedCallsCarryTheBearerTokenAndCompactSortedJson) {
    fake_.script(Rule::post("journal/push").respond(Reply::json(200, {{"entry_index", 4}})));
    fake_.script(Rule::post("organisation/list").respond(Reply::json(200, {{"organisations", json::array()}})));
    fake_.script(Rule::get("user/account-info").respond(Reply::json(200, {{"edition", nullptr}})));
    fake_.script(Rule::post("link/read").respond(Reply::json(200, {{"encrypted_payload", nullptr}})));
    Client c = client();

    // The extra pair of braces makes "journal" an array with one object in it. With one pair
    // fewer, the list of key and value pairs would become a plain object.
    json push = {{"journal", {{{"type", "SetTitle"}, {"piece_counts", {{"thumbnail", 1}}}, {"content", "AAE="}}}},
                 {"group_id", 5}};
    EXPECT_EQ(c.post_json("journal/push", push), json({{"entry_index", 4}}));
    EXPECT_EQ(c.post_json("organisation/list", nullptr), json({{"organisations", json::array()}}));
    EXPECT_EQ(c.get_json("user/account-info"), json({{"edition", nullptr}}));
    EXPECT_EQ(c.post_json("/link/read", {{"channel_id", "c-1"}}), json({{"encrypted_payload", nullptr}}));

    auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 4u);
    struct Expected {
        std::string method, target, body;
    };
    const Expected expected[] = {
        {"POST", "/api/v1/journal/push",
         R"({"group_id":5,"journal":[{"content":"AAE=","piece_counts":{"thumbnail":1},"type":"SetTitle"}]})"},
        {"POST", "/api/v1/organisation/list", "null"},
        {"GET", "/api/v1/user/account-info", ""},
        {"POST", "/api/v1/link/read", R"({"channel_id":"c-1"})"},
    };
    // The calls were made one after another, so the recorded requests stand in the same order as
    // the expected ones. The size check above must stay an ASSERT, as this loop indexes the
    // expected array by the number of requests.
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(expected[i].target);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].target, expected[i].target);
        EXPECT_EQ(requests[i].body, expected[i].body);
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer " + std::string(token_hex));
        EXPECT_EQ(requests[i].header("Content-Type"),
                  expected[i].method == "POST" ? std::optional<std::string>("application/json") : std::nullopt);
        // The rid header belongs to the e-mail-code calls, so its absence here shows that the two
        // sets of headers stay apart.
        EXPECT_EQ(requests[i].header("rid"), std::nullopt);
    }
    EXPECT_THAT(fake_.unused_rules(), ::testing::IsEmpty());
    EXPECT_THAT(log_.messages(target), ::testing::IsEmpty());
}

TEST_F(ClientTest, EmailCodeCallsKeepTheirHeadersAndMemberOrderWithoutAuthorization) {
    fake_.script(Rule::post("auth/signinup/code/consume")
                     .respond(Reply::json(200, {{"status", "OK"}}).with_header("st-access-token", "jwt.token.here")));
    std::string wire;
    HttpSettings settings;
    settings.diagnostics = [&](std::string_view text) { wire += text; };
    Client c = client(settings);

    // ordered_json keeps the order of insertion. The order here is deliberately unsorted: a
    // sorting type would put "deviceId" before "preAuthSessionId", and the body comparison below
    // would fail.
    nlohmann::ordered_json body;
    body["preAuthSessionId"] = "p-1";
    body["deviceId"] = "d-1";
    body["userInputCode"] = "123456";
    auto answer = c.post_passwordless("auth/signinup/code/consume", body);

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    // The name is asked for in another case than the one the reply was given, so this also checks
    // that header lookup ignores case.
    EXPECT_EQ(answer->header("ST-Access-Token"), "jwt.token.here");
    EXPECT_EQ(std::string(answer->body.begin(), answer->body.end()), R"({"status":"OK"})");
    auto request = fake_.requests("auth/signinup/code/consume").at(0);
    EXPECT_EQ(request.body, R"({"preAuthSessionId":"p-1","deviceId":"d-1","userInputCode":"123456"})");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The server sorts what it records; the order on the wire shows in the client's own diagnostics.
    auto rid = wire.find("> rid: passwordless\r\n");
    auto mode = wire.find("st-auth-mode: header\r\n");
    // Both finds must have hit before the positions are compared: npos is the largest value, so a
    // missing second header would otherwise pass the order check.
    ASSERT_NE(rid, std::string::npos) << wire;
    ASSERT_NE(mode, std::string::npos) << wire;
    EXPECT_LT(rid, mode);
    auto count = [&](std::string_view needle) {
        std::size_t n = 0;
        for (auto at = wire.find(needle); at != std::string::npos; at = wire.find(needle, at + 1)) ++n;
        return n;
    };
    // Exactly one match shows that the client's Content-Type replaces a default one from the HTTP
    // layer and is not sent beside it.
    EXPECT_EQ(count("> Content-Type:"), 1u);  // request header lines start with "> "
    EXPECT_EQ(count("> Expect:"), 0u);
}

TEST_F(ClientTest, DiagnosticsAndLogLinesNeverShowTheToken) {
    std::string wire;
    HttpSettings settings;
    settings.diagnostics = [&](std::string_view text) { wire += text; };
    // The limit holds for each request of this client. Only "c", delayed by 2 s, is meant to run
    // into it; the others are answered or cut off at once.
    settings.request_time_limit = 300ms;
    fake_.script(Rule::post("a").respond(Reply::bytes(500, "text/plain", "oops")));
    fake_.script(Rule::post("b").respond(Reply::json(422, {{"detail", {{"type", "x"}}}})));
    fake_.script(Rule::post("c").delay(2s));
    fake_.script(Rule::get("d").close_before_head());
    Client c = client(settings);

    std::vector<ClientError> errors;
    // A braced list is evaluated from left to right and in full before the loop starts, so all
    // four requests have been made by the first pass. Between them they give an error with plain
    // text, one with a JSON detail, a timeout and a broken connection.
    for (auto result : {c.post_json("a", 1), c.post_json("b", 1), c.post_json("c", 1), c.get_json("d")}) {
        ASSERT_FALSE(result.has_value());
        errors.push_back(result.error());
    }
    // The text added after the origin makes the URL unusable, so this request fails too and its
    // log line joins those searched below. Calling error() is valid only because the result holds
    // no value.
    Client(fake_.origin() + ":bad/", test_token(), settings).get_json("e").error();

    // The e-mail-code session's tokens and cookies come back in answer heads.
    fake_.script(Rule::post("auth/signinup/code/consume")
                     .respond(Reply::json(200, {{"status", "OK"}})
                                  .with_header("st-access-token", "access-secret")
                                  .with_header("St-Refresh-Token", "refresh-secret")
                                  .with_header("front-token", "front-secret")
                                  .with_header("Set-Cookie", "sAccessToken=cookie-secret; HttpOnly")));
    ASSERT_TRUE(c.post_passwordless("auth/signinup/code/consume", nlohmann::ordered_json::object()).has_value());
    // A pre-signed storage URL's query is its signature.
    const std::string put_url = fake_.presign_put("blob-1", 7, 4'000'000'000);
    const std::string get_url = fake_.presign_get("blob-1", 7, 4'000'000'000);
    ASSERT_EQ(c.put(put_url, bytes_of("photo"))->status, 200);
    ASSERT_EQ(c.get(get_url)->status, 200);
    std::vector<std::string> secrets = {std::string(token_hex), "access-secret", "refresh-secret", "front-secret",
                                        "cookie-secret"};
    // Each query is searched for twice, from its question mark and from its "sig=" part, so a line
    // that dropped only the beginning of the query would still be caught. Both finds must hit,
    // since substr throws when given npos.
    for (const std::string& url : {put_url, get_url}) {
        secrets.push_back(url.substr(url.find('?')));
        secrets.push_back(url.substr(url.find("sig=")));
    }

    // These checks come before the search for secrets because an empty dump would pass that
    // search. They prove that the headers and request lines were recorded, with the placeholder
    // where the value stood.
    EXPECT_NE(wire.find("> Authorization: [sensitive]\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("< st-access-token: [sensitive]\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("< Set-Cookie: [sensitive]\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("> PUT /storage/blob-1?[sensitive] HTTP/1.1\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("> GET /storage/blob-1?[sensitive] HTTP/1.1\r\n"), std::string::npos) << wire;
    ASSERT_FALSE(log_.lines().empty());
    // Each secret is looked for in all three places a text can surface: the diagnostics, the
    // captured log lines and the debug form of the errors collected above.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(wire.find(secret), std::string::npos) << secret << " in " << wire;
        for (const auto& line : log_.lines()) EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
        for (const auto& error : errors) EXPECT_EQ(error.debug_text().find(secret), std::string::npos);
    }
}

TEST_F(ClientTest, SuccessfulAnswersAndWhatIsNotJson) {
    // The same empty 204 answer is scripted for both methods because they treat it differently: a
    // POST yields JSON null, while a GET, whose caller expects data, fails as not being JSON.
    fake_.script(Rule::post("n").respond(Reply::no_content()));
    fake_.script(Rule::post("pad").respond(Reply::bytes(201, "application/json", " \r\n[1, {\"a\" : null}]\n")));
    fake_.script(Rule::get("n").respond(Reply::no_content()));
    fake_.script(Rule::post("empty").respond(Reply::bytes(200, "application/json", "")));
    fake_.script(Rule::post("html").respond(Reply::bytes(200, "text/html", "<html><body>Hi</body></html>")));
    // The body breaks off after 8 bytes. On a success status this is reported as an answer that is
    // not JSON, not as a connection failure.
    fake_.script(Rule::post("cut").truncate(Reply::json(200, {{"a", "bcdefghijklmnop"}}), 8));
    // The byte 0xff cannot occur in UTF-8, so the quoted string is rejected although its JSON
    // punctuation is complete.
    fake_.script(Rule::post("bad-utf8").respond(Reply::bytes(200, "application/json", "\"\xff\"")));
    // The whole body must be one value: the 2 after a complete 1 makes the answer invalid, whereas
    // the line breaks and spaces around the "pad" body are accepted.
    fake_.script(Rule::post("two").respond(Reply::bytes(200, "application/json", "1 2")));
    Client c = client();

    EXPECT_EQ(c.post_json("n", {}), json(nullptr));
    EXPECT_EQ(c.post_json("pad", {}), json::parse(R"([1,{"a":null}])"));
    EXPECT_THAT(log_.messages(target), ::testing::IsEmpty());

    const ClientError non_json = ClientError::server_error("Non json output");
    // The calls are wrapped in functions so that each runs inside the loop, where its single log
    // line can be compared and cleared before the next request is made.
    const std::function<std::expected<json, ClientError>()> calls[] = {
        [&] { return c.get_json("n"); },          [&] { return c.post_json("empty", {}); },
        [&] { return c.post_json("html", {}); },  [&] { return c.post_json("cut", {}); },
        [&] { return c.post_json("bad-utf8", {}); }, [&] { return c.post_json("two", {}); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), std::unexpected(non_json));
        EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{Level::Info, std::string(target), "Server error : non json output"}}));
        log_.clear();
    }
}

TEST_F(ClientTest, ErrorStatusesCarryTheDecodedBody) {
    const std::string detail = R"({"detail":{"type":"command-not-allowed","rejected_command_types":["SetTitle"]}})";
    fake_.script(Rule::post("journal/push").respond(Reply::bytes(422, "application/json", detail)));
    fake_.script(Rule::post("blob/get").respond(Reply::bytes(503, "text/plain", "try later\n")));
    // The length is given because the text contains null bytes, at which a plain literal would
    // end. The bytes ff fe are a little-endian UTF-16 mark, followed by two code units that decode
    // to "ok".
    fake_.script(Rule::post("u16").respond(Reply::bytes(500, "text/plain", std::string("\xff\xfeo\0k\0", 6))));
    // In ISO-8859-1 the byte e9 is U+00E9, which UTF-8 writes as c3 a9. The expected text below
    // therefore holds two bytes where the answer had one, and shows that the charset in the
    // Content-Type is used.
    fake_.script(Rule::post("latin").respond(Reply::bytes(500, "text/plain; charset=ISO-8859-1", "caf\xe9")));
    // The literal is split because a hex escape takes every hex digit that follows: written as one
    // piece, the b would become part of the escape. The lone ff is invalid in UTF-8 and is
    // replaced by U+FFFD, the bytes ef bf bd.
    fake_.script(Rule::post("bad").respond(Reply::bytes(500, "text/plain", "a\xff" "b")));
    fake_.script(Rule::post("html").respond(Reply::bytes(404, "text/html", "<p>no</p>")));
    fake_.script(Rule::post("cut").truncate(Reply::bytes(500, "text/plain", "0123456789"), 3));
    // A 302 is handled like any other error status, here with an empty text. The count of requests
    // to "elsewhere" after the loop confirms that the Location was left alone.
    fake_.script(Rule::post("redirect").respond(Reply::bytes(302, "", "").with_header("Location", "/elsewhere")));
    fake_.script(Rule::post("signed").respond(
        Reply::bytes(409, "text/plain", "no https://storage.example/b/1?X-Signature=s3cr3t here")));
    const std::string forged = "no\n2026-01-01T00:00:00.000+00:00 error app_lib forged";
    fake_.script(Rule::post("forged").respond(Reply::bytes(500, "text/plain", forged)));
    // 200 * 1024 is 204800 characters. The log line keeps the first 1024 and states the full size,
    // while the caller's error still carries all of them.
    const std::string flood(200 * 1024, 'x');
    fake_.script(Rule::post("long").respond(Reply::bytes(500, "text/plain", flood)));
    Client c = client();

    struct Case {
        std::string path;
        std::string text;
        Level level;
        std::string line;
    };
    // The second column is the text the caller receives and the last is the logged line. They are
    // listed apart because escaping, cutting and removal of URL queries apply to the log only. The
    // 422 is logged as an error, the other statuses as information.
    const Case cases[] = {
        {"journal/push", detail, Level::Error, "422 from journal/push: " + detail},
        // The answer's own line breaks cannot start a log line (which the log
        // viewer would show with a level of its own); a long one is cut.
        {"blob/get", "try later\n", Level::Info, "Server error from blob/get: try later\\n"},
        {"forged", forged, Level::Info,
         "Server error from forged: no\\n2026-01-01T00:00:00.000+00:00 error app_lib forged"},
        {"long", flood, Level::Info, "Server error from long: " + std::string(1024, 'x') + "... (204800 bytes)"},
        {"u16", "ok", Level::Info, "Server error from u16: ok"},
        {"latin", "caf\xc3\xa9", Level::Info, "Server error from latin: caf\xc3\xa9"},
        {"bad", "a\xef\xbf\xbd" "b", Level::Info, "Server error from bad: a\xef\xbf\xbd" "b"},
        {"html", "<p>no</p>", Level::Info, "Server error from html: <p>no</p>"},
        {"cut", "<failed to read body>", Level::Info, "Server error from cut: <failed to read body>"},
        {"redirect", "", Level::Info, "Server error from redirect: "},
        // The caller gets the text as sent; the log line leaves the URL's query out.
        {"signed", "no https://storage.example/b/1?X-Signature=s3cr3t here", Level::Info,
         "Server error from signed: no https://storage.example/b/1 here"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        auto result = c.post_json(k.path, {{"x", 1}});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), ClientError::server_error(k.text));
        // The whole list of lines is compared, so a failure that logs twice, or at another level,
        // fails here as well.
        EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{k.level, std::string(target), k.line}}));
        log_.clear();
    }
    EXPECT_EQ(fake_.count("elsewhere"), 0u);  // redirects are not followed
    EXPECT_EQ(vantro_core::client::error_detail_type(ClientError::server_error(detail)), "command-not-allowed");
}

TEST_F(ClientTest, ThrottlingWaitsWhatRetryAfterSays) {
    struct Case {
        std::optional<std::string> retry_after;
        std::string logged;
        std::chrono::seconds wait;
    };
    // Only a whole number of seconds that fits 64 unsigned bits counts, with an optional plus sign
    // that the log line drops. Fractions, negative numbers, dates and a missing header fall back
    // to 30 s. The value ending in 616 is 2^64, one too large, so it falls back too; the one
    // ending in 615 is the largest that fits.
    const Case cases[] = {
        {"120", "120", 120s},
        {"+7", "7", 7s},
        {"0", "0", 0s},
        {"1.5", "30", 30s},
        {"-1", "30", 30s},
        {"Wed, 21 Oct 2015 07:28:00 GMT", "30", 30s},
        {"18446744073709551616", "30", 30s},
        {std::nullopt, "30", 30s},
        // The largest number is honoured in the log but bounded in the instant.
        {"18446744073709551615", "18446744073709551615", vantro_core::client::max_throttle_wait},
    };
    // All replies go to one endpoint and are used up in order, so this loop and the calling loop
    // below must walk the table the same way.
    for (const auto& k : cases) {
        Reply reply = Reply::bytes(429, "text/plain", "slow down");
        if (k.retry_after) reply = std::move(reply).with_header("retry-after", *k.retry_after);
        fake_.script(Rule::post("notifications/user").respond(reply));
    }
    // The body of a 429 is not read: one cut short changes nothing.
    fake_.script(Rule::post("notifications/user").truncate(Reply::bytes(429, "text/plain", "0123456789"), 2));
    Client c = client();

    for (const auto& k : cases) {
        SCOPED_TRACE(k.retry_after.value_or("<none>"));
        // The client reads the clock somewhere between these two readings, so its instant must lie
        // between before + wait and after + wait. This holds however slow the machine is and needs
        // no tolerance.
        auto before = MonotonicClock::now();
        auto result = c.post_json("notifications/user", {{"since", 0}});
        auto after = MonotonicClock::now();
        ASSERT_FALSE(result.has_value());
        ASSERT_EQ(result.error().kind(), Kind::Throttled);
        EXPECT_GE(result.error().throttled_until(), before + k.wait);
        EXPECT_LE(result.error().throttled_until(), after + k.wait);
        EXPECT_EQ(log_.lines(), (std::vector<LogLine>{{Level::Info, std::string(target), "Server throttled us for " + k.logged + "s"}}));
        log_.clear();
    }
    auto cut = c.post_json("notifications/user", {{"since", 0}});
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().kind(), Kind::Throttled);
}

TEST_F(ClientTest, TransportFailuresAreClassified) {
    // Starting a fake and letting it go out of scope yields a port that was free a moment ago and
    // on which nothing listens any more, so connecting to it is refused.
    int closed_port;
    {
        FakeService gone;
        closed_port = gone.port();
    }
    fake_.script(Rule::post("slow").delay(3s));
    fake_.script(Rule::post("hang-up").close_before_head());
    struct Case {
        std::string base;
        std::string path;
        ClientError error;
        std::string line_start;
        // Short only where the time limit is the point: a slow machine (or a
        // sanitizer build) must not turn the other failures into timeouts.
        std::chrono::milliseconds limit = 10s;
    };
    // The last three rows never reach a server: a port above 65535, a scheme that is not HTTP and
    // a text that is no URL all end as the unknown error. The hang-up row shows that a connection
    // lost before the answer counts as a connection failure for the caller, although it is logged
    // in other words.
    const Case cases[] = {
        {fmt::format("http://127.0.0.1:{}/", closed_port), "journal/push", ClientError::connection_failure(),
         "Connection failure"},
        // A TLS handshake with a plain HTTP server fails while connecting.
        {fmt::format("https://127.0.0.1:{}/", fake_.port()), "journal/push", ClientError::connection_failure(),
         "Connection failure"},
        {fake_.api_base_url(), "slow", ClientError::timeout(), "timeout", 250ms},
        {fake_.api_base_url(), "hang-up", ClientError::connection_failure(),
         "request send/recv failed (likely connection closed) "},
        {"http://127.0.0.1:99999/", "journal/push", ClientError::unknwon_error(), "other error "},
        {"ftp://127.0.0.1/", "journal/push", ClientError::unknwon_error(), "other error "},
        {"not a url", "journal/push", ClientError::unknwon_error(), "other error "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.base + k.path);
        HttpSettings settings;
        settings.request_time_limit = k.limit;
        // A client of its own for each row gives each its own base URL and time limit, and keeps a
        // connection from one row out of the next.
        Client c(k.base, test_token(), settings);
        EXPECT_EQ(c.post_json(k.path, {{"x", 1}}), std::unexpected(k.error));
        auto lines = log_.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, Level::Info);
        EXPECT_EQ(lines[0].target, target);
        EXPECT_THAT(lines[0].message, ::testing::StartsWith(k.line_start));
        // A trailing space in line_start marks the rows whose log line goes on with a description.
        // Its wording belongs to the HTTP library, so only its presence is checked.
        if (k.line_start.ends_with(' ')) {
            EXPECT_GT(lines[0].message.size(), k.line_start.size());  // with the HTTP layer's description
        }
        log_.clear();
    }
}

TEST_F(ClientTest, PresignedRequestsCarryNoHeadersAndReturnTheRawAnswer) {
    // The expiry is counted from the fake's own clock, which also judges it, and not from the
    // system clock.
    auto expires = fake_.model().now().seconds + 600;
    std::string put_url = fake_.presign_put("obj-1", 700001, expires);
    std::string get_url = fake_.presign_get("obj-1", 700002, expires);
    Client c = client();

    // The length counts 3 raw bytes and the 8 characters of " payload". Without it the string
    // would end at the null byte, and the test would no longer show that binary data survives both
    // directions.
    const std::string blob("\x01\x00\xff payload", 11);
    auto put = c.put(put_url, bytes_of(blob));
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->status, 200);
    EXPECT_EQ(fake_.model().object("obj-1"), blob);

    auto got = c.get(get_url);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 200);
    EXPECT_FALSE(got->body_failure.has_value());
    EXPECT_EQ(std::string(got->body.begin(), got->body.end()), blob);

    // The token that this client sends with its API calls must not go to storage, where the
    // signature in the URL already grants the access.
    for (const auto& r : fake_.requests()) {
        EXPECT_TRUE(r.storage);
        EXPECT_EQ(r.header("Authorization"), std::nullopt);
        EXPECT_EQ(r.header("Content-Type"), std::nullopt);
    }
    EXPECT_THAT(log_.messages(target), ::testing::IsEmpty());
}

// A PUT body read from a vector as it is sent; every read that reaches
// `fail_from` fails. Records where each read started.
class VectorBodySource final : public vantro_core::client::BodySource {
public:
    explicit VectorBodySource(std::vector<std::uint8_t> bytes,
                              std::uint64_t fail_from = std::numeric_limits<std::uint64_t>::max())
        : bytes_(std::move(bytes)), fail_from_(fail_from) {}
    std::uint64_t size() const override { return bytes_.size(); }
    // The offset is recorded before the check, so failed reads appear in the list too. A read
    // fails when its end passes fail_from_: with a limit of 10, reading 4 bytes at offset 6
    // succeeds and at offset 8 fails. The caller must keep offset plus length within size(), as
    // the copy does not check it.
    bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        read_offsets.push_back(offset);
        if (offset + out.size() > fail_from_) return false;
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }
    std::vector<std::uint64_t> read_offsets;

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t fail_from_;
};

std::vector<std::uint8_t> patterned_bytes(std::size_t size) {
    std::vector<std::uint8_t> out(size);
    // The product alone would repeat every 256 bytes. Mixing in the number of the 512-byte block
    // makes neighbouring blocks differ, so a piece sent twice or in the wrong place changes the
    // content; the whole pattern repeats after 128 KiB.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
    return out;
}

// A body of megabytes read while it is sent reaches storage exactly as the
// same bytes sent from memory, with the same length; a body that cannot be
// read stops the request, which fails as kind Other and stores nothing.
TEST_F(ClientTest, APutBodyReadWhileItIsSentArrivesAsFromMemory) {
    const auto expires = fake_.model().now().seconds + 600;
    // 3 MiB and 17 bytes: large enough to need several reads, and with an odd tail so that the
    // last read is a short one.
    const auto bytes = patterned_bytes((std::size_t{3} << 20) + 17);
    Client c = client();

    ASSERT_EQ(c.put(fake_.presign_put("from-memory", 1, expires), bytes)->status, 200);
    VectorBodySource source(bytes);
    const auto streamed = c.put(fake_.presign_put("streamed", 2, expires), source);
    ASSERT_TRUE(streamed.has_value());
    EXPECT_EQ(streamed->status, 200);
    EXPECT_GT(source.read_offsets.size(), 1u);  // in pieces, not whole
    // Ascending offsets mean that the body was read forwards in one go, without a restart.
    EXPECT_TRUE(std::ranges::is_sorted(source.read_offsets));

    const auto from_memory = fake_.model().object("from-memory");
    ASSERT_TRUE(from_memory.has_value());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of bytes.
    EXPECT_TRUE(*from_memory == std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(fake_.model().object("streamed"), from_memory);
    const auto requests = fake_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].body, requests[0].body);
    EXPECT_EQ(requests[1].header("Content-Length"), requests[0].header("Content-Length"));

    // Reads succeed up to 1 MiB, so the request is already under way when the source fails. The
    // announced length is then not reached, and the fake must not store the part that arrived.
    VectorBodySource failing(bytes, std::uint64_t{1} << 20);
    const auto failed = c.put(fake_.presign_put("unreadable", 3, expires), failing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, TransportFailure::Kind::Other);
    EXPECT_EQ(fake_.model().object("unreadable"), std::nullopt);
    EXPECT_THAT(log_.messages(target), ::testing::IsEmpty());
}

// When the kept-alive connection of a PUT dies before any answer, libcurl
// sends the request again on a new one: the body, from memory or read as it
// is sent, goes again from its start and arrives whole.
TEST_F(ClientTest, APutWhoseReusedConnectionDiesIsSentAgainWhole) {
    const auto bytes = patterned_bytes((std::size_t{1} << 20) + 5);
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "read while sent" : "from memory");
        // Each pass has its own fake, so the count of requests and the rule that skips one PUT
        // start afresh. The fixture's destructor does not look at this fake, hence the check of
        // its violations at the end of the pass.
        FakeService fake{FakeService::Options{"/api/v1", false}};
        const auto expires = fake.model().now().seconds + 600;
        // The second PUT is taken, then its connection closed unanswered.
        fake.script(Rule::path_matching("/storage/.*", "PUT").after(1).commit_then_close());
        Client c(fake.api_base_url(), test_token());
        // This first PUT leaves an open connection in the pool. The resend depends on it: a
        // request is repeated only if it went out on a reused connection, so without this call the
        // next PUT would simply fail.
        ASSERT_EQ(c.put(fake.presign_put("first", 1, expires), bytes_of("warm"))->status, 200);

        VectorBodySource source(bytes);
        const std::string url = fake.presign_put("again", 2, expires);
        const auto put = streamed ? c.put(url, source) : c.put(url, bytes);
        ASSERT_TRUE(put.has_value()) << put.error().description;
        EXPECT_EQ(put->status, 200);
        const auto stored = fake.model().object("again");
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored == std::string(bytes.begin(), bytes.end()));
        // The three are the warming PUT, the one whose connection was closed and its repetition.
        EXPECT_EQ(fake.requests().size(), 3u);
        if (streamed) {
            // Two reads at offset 0 show that the body was started over. A source must therefore
            // allow reading back at an earlier offset, not only forwards.
            EXPECT_EQ(std::ranges::count(source.read_offsets, 0u), 2);
        }
        EXPECT_THAT(fake.violations(), ::testing::IsEmpty());
    }
}

TEST_F(ClientTest, PresignedRequestsReportStatusesAndBrokenBodies) {
    auto now = fake_.model().now().seconds;
    fake_.model().store_object("obj-2", "0123456789");
    std::string expired = fake_.presign_get("obj-2", 1, now - 1);
    std::string forged = fake_.presign_get("obj-2", 2, now + 600);
    // The replacement has the same length, so the URL stays well formed and only its signature
    // stops matching.
    forged.replace(forged.size() - 4, 4, "0000");
    std::string missing = fake_.presign_get("nothing-here", 3, now + 600);
    std::string cut = fake_.presign_get("obj-2", 4, now + 600);
    // The first two GETs of this object, the expired and the forged one, pass the rule by and get
    // the fake's normal refusal. The request for the missing object has another path and is not
    // counted, so the rule cuts the third GET after 4 of its 10 bytes.
    fake_.script(Rule::path_matching("/storage/obj-2", "GET").after(2).truncate(Reply::bytes(200, "", "0123456789"), 4));
    Client c = client();

    EXPECT_EQ(c.get(expired)->status, 403);
    EXPECT_EQ(c.get(forged)->status, 403);
    EXPECT_EQ(c.get(missing)->status, 404);
    auto partial = c.get(cut);
    // Once the answer's head has arrived the result holds a value, even if the body then breaks.
    // Callers must look at body_failure as well as the status: here a 200 comes with only "0123".
    ASSERT_TRUE(partial.has_value());
    EXPECT_EQ(partial->status, 200);
    ASSERT_TRUE(partial->body_failure.has_value());
    EXPECT_EQ(partial->body_failure->kind, TransportFailure::Kind::SendRecv);
    EXPECT_EQ(std::string(partial->body.begin(), partial->body.end()), "0123");

    int closed_port;
    {
        FakeService gone;
        closed_port = gone.port();
    }
    auto refused = c.put(fmt::format("http://127.0.0.1:{}/storage/x?sig=1", closed_port), bytes_of("x"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, TransportFailure::Kind::ConnectionFailure);
    EXPECT_EQ(refused.error().to_client_error(), ClientError::connection_failure());
    // A local file URL is refused as an unknown error, so this call cannot be used to read from
    // disk.
    auto file = c.get("file:///etc/hostname");
    ASSERT_FALSE(file.has_value());
    EXPECT_EQ(file.error().to_client_error(), ClientError::unknwon_error());
    EXPECT_THAT(log_.messages(target), ::testing::IsEmpty());
}

// Every answer is read whole into memory, so each kind has its limit: a
// JSON call's answer (success or refusal), a storage upload's answer and a
// download (the caller's limit). An answer past its limit, announced or
// streamed without a length, is dropped with its connection: the fake sees
// its sending stop at about the limit, not at the end of the flood.
TEST_F(ClientTest, AnswersPastTheirLimitAreDroppedWithTheirConnection) {
    namespace limits = vantro_core::client::answer_limits;
    using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
    // An oversized answer is reported as a server error with this fixed text, so callers need no
    // further kind for it.
    const ClientError too_large = ClientError::server_error("Answer too large");
    Client c = client();
    struct Case {
        std::string name;
        int status;
        bool declare_length;
        std::function<std::expected<json, ClientError>(const std::string& endpoint)> call;
    };
    const std::vector<Case> cases{
        {"post_json, length announced", 200, true, [&](const std::string& e) { return c.post_json(e, {}); }},
        {"post_json, streamed", 200, false, [&](const std::string& e) { return c.post_json(e, {}); }},
        {"refusal, streamed", 500, false, [&](const std::string& e) { return c.post_json(e, {}); }},
        {"get_json, streamed", 200, false, [&](const std::string& e) { return c.get_json(e); }},
        {"e-mail code call, streamed", 200, false,
         [&](const std::string& e) -> std::expected<json, ClientError> {
             // This call returns a raw answer and not JSON. The wrapper passes its error on and
             // turns any success into null, so that all rows fit one function type; the null would
             // fail the comparison below if the limit did not act.
             auto answer = c.post_passwordless(e, nlohmann::ordered_json::object());
             if (!answer) return std::unexpected(answer.error());
             return json(nullptr);
         }},
    };
    int n = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // The e-mail-code calls go to their own endpoints only.
        const std::string endpoint =
            k.name.starts_with("e-mail") ? std::string("auth/signinup/code") : "flood" + std::to_string(++n);
        // The counter is shared because the fake may still be sending, and adding to it, when the
        // client's call has already returned.
        Counter sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        // The flood is four times the limit, 4 * 67108864 = 268435456 bytes. The gap to the bound
        // of twice the limit leaves room for what the kernel buffers.
        fake_.script(Rule::on(k.name.starts_with("get_json") ? "GET" : "POST", endpoint)
                         .flood(Reply::bytes(k.status, "application/json", " "), 4 * limits::service_json,
                                k.declare_length, sent));
        log_.clear();
        EXPECT_EQ(k.call(endpoint), std::unexpected(too_large));
        // What the fake managed to send includes what the kernel buffered on
        // both ends of the loopback socket after the client stopped reading
        // (a receive buffer grows to tcp_rmem's maximum, 32 MiB on Debian),
        // so the bound is twice the limit: far below the flood of four.
        EXPECT_LT(sent->load(), 2 * limits::service_json) << "the client kept reading";
        ASSERT_EQ(log_.lines().size(), 1u);
        EXPECT_EQ(log_.lines()[0].level, Level::Warn);
        EXPECT_THAT(log_.lines()[0].message,
                    ::testing::StartsWith("Answer from " + endpoint + " too large: the answer is larger than 67108864 bytes"));
    }

    // Exactly the limit is read; a 429 stays throttled whatever it announces.
    std::string largest(limits::service_json, ' ');
    // A single digit followed by spaces is valid JSON, so a body of exactly the limit parses to 7.
    // One byte more would be past the limit.
    largest[0] = '7';
    fake_.script(Rule::post("largest").respond(Reply::bytes(200, "application/json", std::move(largest))));
    EXPECT_EQ(c.post_json("largest", {}), json(7));
    fake_.script(Rule::post("slow-down").flood(Reply::bytes(429, "text/plain", "wait "), 4 * limits::service_json, true,
                                               nullptr));
    const auto throttled = c.post_json("slow-down", {});
    ASSERT_FALSE(throttled.has_value());
    EXPECT_EQ(throttled.error().kind(), Kind::Throttled);
    // An ordinary call after the dropped answers shows that the client is still usable and that no
    // leftover bytes of a flood are taken for this answer.
    fake_.script(Rule::post("after").respond(Reply::json(200, {{"ok", true}})));
    EXPECT_EQ(c.post_json("after", {}), json::parse(R"({"ok":true})"));

    // Pre-signed requests: the storage's answer to an upload, and a download
    // by the caller's limit.
    const auto expires = fake_.model().now().seconds + 600;
    Counter put_sent = std::make_shared<std::atomic<std::uint64_t>>(0);
    // The upload limit is much smaller than the JSON one, so the factors are larger: the flood is
    // 64 times the limit and the bound below is half of that.
    fake_.script(vantro_test::faults::storage_call("PUT").flood(Reply::bytes(200, "text/plain", "ok "),
                                                                64 * limits::storage_upload, false, put_sent));
    auto put = c.put(fake_.presign_put("obj-9", 700009, expires), bytes_of("blob"));
    ASSERT_TRUE(put.has_value());
    EXPECT_EQ(put->status, 200);
    // The upload keeps its status of 200 beside the failure, as the head came before the limit was
    // hit. An answer that is too long does not by itself mean that the upload was refused.
    ASSERT_TRUE(put->body_failure.has_value());
    EXPECT_EQ(put->body_failure->kind, TransportFailure::Kind::TooLarge);
    EXPECT_EQ(put->body_failure->to_client_error(), too_large);
    EXPECT_LT(put_sent->load(), 32 * limits::storage_upload);

    fake_.model().store_object("obj-10", std::string(1000, 'b'));
    const std::string get_url = fake_.presign_get("obj-10", 700010, expires);
    // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999. In the
    // second case the body comes back empty, unlike that of a broken connection, which keeps the
    // bytes received so far.
    auto whole = c.get(get_url, 1000);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FALSE(whole->body_failure.has_value());
    EXPECT_EQ(whole->body.size(), 1000u);
    auto over = c.get(get_url, 999);
    ASSERT_TRUE(over.has_value());
    ASSERT_TRUE(over->body_failure.has_value());
    EXPECT_EQ(over->body_failure->kind, TransportFailure::Kind::TooLarge);
    EXPECT_TRUE(over->body.empty());
}

TEST_F(ClientTest, ThreadsAndCopiesShareOneClientAndItsConnections) {
    fake_.serve("POST", "echo", [](const vantro_test::RecordedRequest& r, vantro_test::ServiceModel&) {
        return Reply::json(200, {{"echo", json::parse(r.body)}});
    });
    const Client shared = client();
    constexpr int per_thread = 40;
    // Each thread appends to a vector of its own, since vector<bool> must not be written from two
    // threads. The thread number and counter in every body make it unique, so an answer handed to
    // the wrong caller is noticed.
    auto work = [&](int thread, const Client& c, std::vector<bool>& ok) {
        for (int i = 0; i < per_thread; ++i) {
            json body = {{"thread", thread}, {"i", i}};
            auto answer = c.post_json("echo", body);
            ok.push_back(answer.has_value() && (*answer)["echo"] == body);
        }
    };
    std::vector<bool> ok_a, ok_b;
    Client copy = shared;
    std::thread a(work, 0, std::cref(shared), std::ref(ok_a));
    std::thread b(work, 1, std::cref(copy), std::ref(ok_b));
    // Both threads must have ended before the result vectors are read and before they go out of
    // scope, as the threads hold references to them.
    a.join();
    b.join();

    EXPECT_THAT(ok_a, ::testing::Each(true));
    EXPECT_THAT(ok_b, ::testing::Each(true));
    ASSERT_EQ(fake_.count("echo"), 2u * per_thread);
    // The client's port identifies a connection, so the set holds one entry for each connection
    // used. The 80 requests come from two threads; opening one per request would give far more
    // than the three allowed.
    std::set<int> connections;
    for (const auto& r : fake_.requests("echo")) connections.insert(r.remote_port);
    EXPECT_LE(connections.size(), 3u) << "connections are reused, not opened per request";

    // A later call through either copy reuses a pooled connection.
    ASSERT_TRUE(copy.post_json("echo", 1).has_value());
    ASSERT_TRUE(shared.post_json("echo", 2).has_value());
    auto all = fake_.requests("echo");
    // The last two records are the two calls just made, first through the copy and then through
    // the original. Both must have used a connection opened during the threaded part.
    EXPECT_TRUE(connections.contains(all[all.size() - 2].remote_port));
    EXPECT_TRUE(connections.contains(all.back().remote_port));
}

}  // namespace

namespace {

TEST_F(ClientTest, ThrottledIsDatedByTheSettingsClock) {
    const auto fixed = MonotonicClock::time_point(std::chrono::hours(1000));
    HttpSettings settings;
    // With the clock held still, the instant is exactly the fixed time plus 12 s and the errors
    // can be compared for equality, with no range around the call.
    settings.now = [fixed] { return fixed; };
    fake_.script(Rule::post("notifications/user").respond(Reply::bytes(429, "text/plain", "").with_header("retry-after", "12")));
    auto result = client(std::move(settings)).post_json("notifications/user", {{"since", 0}});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ClientError::throttled(fixed + 12s));
}

TEST_F(ClientTest, ARaisedCancelFailsRequestsOfTheBoundCopyOnly) {
    auto cancel = std::make_shared<vantro_core::client::RequestCancel>();
    Client plain = client();
    // Binding returns a new client and leaves the original as it was, so one cancel can end a
    // group of requests while other users of the same pool carry on.
    Client bound = plain.with_cancel(cancel);
    fake_.script(Rule::post("notifications/user").always().respond(Reply::no_content()));
    EXPECT_TRUE(bound.post_json("notifications/user", {{"since", 0}}).has_value());

    cancel->cancel();
    // The count is taken after the cancel is raised, so if it is unchanged, the refused JSON call
    // did not reach the fake.
    const std::size_t sent_before = fake_.count("notifications/user");
    auto refused = bound.post_json("notifications/user", {{"since", 0}});
    ASSERT_FALSE(refused.has_value());
    // A cancelled request looks like a lost connection: a connection failure for JSON calls and a
    // send or receive failure for pre-signed ones. Callers that must tell the two apart have to
    // look at the cancel itself.
    EXPECT_EQ(refused.error().kind(), Kind::ConnectionFailure);
    auto put = bound.put(fake_.origin() + "/storage/x", bytes_of("abc"));
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error().kind, TransportFailure::Kind::SendRecv);
    EXPECT_EQ(fake_.count("notifications/user"), sent_before) << "nothing went out once cancelled";
    // Copies that were not bound share the pool but not the cancel.
    EXPECT_TRUE(plain.post_json("notifications/user", {{"since", 0}}).has_value());
    log_.clear();
}

// A sent body's strings are wiped wherever they sit; other values and the
// shape stay.
TEST(ClientBodyWipe, EveryStringValueOfABodyIsWipedAndNothingElse) {
    const std::string token(40, 't');  // past the short-string size
    // The strings sit at three depths: directly in the body, and inside an array within a nested
    // object. A short one stands beside the long token, so both ways a string can hold its
    // characters are covered.
    nlohmann::json body = {{"jwt", token}, {"n", 7}, {"nested", {{"keys", {token, "k", nullptr}}}}};
    vantro_core::client::wipe_strings(body);
    EXPECT_EQ(body, (nlohmann::json{{"jwt", ""}, {"n", 7}, {"nested", {{"keys", {"", "", nullptr}}}}}));

    // The ordered type is checked too, because the e-mail-code bodies use it. Comparing the dumped
    // text also shows that the members keep their names and their order.
    nlohmann::ordered_json ordered = {{"userInputCode", "123456"}, {"deviceId", token}};
    vantro_core::client::wipe_strings(ordered);
    EXPECT_EQ(ordered.dump(), R"({"userInputCode":"","deviceId":""})");
}

}  // namespace
