// The sign-in commands through the dispatcher, against the fake service:
// the e-mail code calls, completing the sign-in, the password unlock, and the
// walk of a new user from the first screen to a registered device.
#include "app/commands/signin.hpp"

#include "core/codec/base64.hpp"
#include "core/crypto/album_secret.hpp"
#include "tests/fake_service/faults.hpp"
#include "tests/support/service_command_rig.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace signin_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using vantro_test::Reply;
using vantro_test::Rule;
using vantro_test::RecordingResponder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// link_device's refusal on a device that already has an account. Tests compare the whole text, so
// a change of wording or of the row count in it breaks them.
constexpr std::string_view already_linked = "Expected to update 1 master album row, but updated 0";

// The fixture joins the rig, which supplies the dispatcher call, the fake service, the database,
// the event list and the log, to googletest. A new one is built for each TEST_F, so a link made in
// one test is not seen through this object in the next.
struct Signin : vantro_test::ServiceCommandRig, ::testing::Test {
    // Returns the raw answer instead of going through ok or refused, because callers expect both
    // outcomes. The flow stays a string so that it passes through the dispatcher's argument
    // reading like a page's call.
    RecordingResponder::Answer complete(const std::string& jwt, const std::string& email, std::string_view flow) {
        return call("complete_auth", {{"jwt", jwt}, {"email", email}, {"flow", flow}});
    }

    // The result is JSON text, so expectations carry the quotes: R"("not-auth")", not "not-auth".
    std::string auth_state() { return ok("get_auth_state"); }

    // The account the database says the device is linked to, when it is.
    std::pair<std::optional<std::string>, std::optional<std::int64_t>> stored_account() const {
        // If the settings cannot be had, both halves stay nullopt. A comparison with a real
        // account then fails as an ordinary mismatch instead of dereferencing nothing.
        auto settings = dao.get_user_settings();
        if (!settings) return {};
        return {settings->email, settings->user_id};
    }
};

// ---- E-mail code -----------------------------------------------------------

struct EmailCodeCall {
    std::string command;
    // Keys both the scripted rules and the request counts, so it has to be the path the command
    // really posts to.
    std::string endpoint;
    json args;
    // Ends in ": " because the tests append the cause directly and match the joined text as the
    // start of the error.
    std::string parse_text;
};

// The table is a function-local static: it is built on first use and lives until the program ends,
// so the returned reference stays valid for the loop over it.
const std::vector<EmailCodeCall>& email_code_calls() {
    static const std::vector<EmailCodeCall> calls = {
        {"request_signin_code", "auth/signinup/code", {{"email", "a@example.org"}}, "Failed to parse code response: "},
        {"resend_signin_code", "auth/signinup/code/resend", {{"deviceId", "d"}, {"preAuthSessionId", "p"}},
         "Failed to parse resend response: "},
        {"verify_signin_code", "auth/signinup/code/consume",
         {{"deviceId", "d"}, {"preAuthSessionId", "p"}, {"code", "123456"}}, "Failed to parse consume response: "},
    };
    return calls;
}

// Runs three commands against four kinds of unreadable answer, twelve combinations, then gives
// each command one broken body with a token header and two refusals. Parse failures carry the
// command's own prefix; refusals show the bare user text without it.
TEST_F(Signin, EmailCodeAnswersThatCannotBeReadAreParseTextsAndRefusalsAreUserTextsAtOnce) {
    struct Case {
        std::string name;
        // A factory and not a finished rule, since the same kind of failure is scripted for three
        // different endpoints.
        std::function<Rule(std::string endpoint)> rule;
        std::string text_after_prefix;  // the whole error is the call's parse text followed by this
    };
    // The first three bodies arrive whole and fail in the JSON reader. The cut one would be valid
    // JSON if complete, so there the transfer itself fails, and that is why its text differs.
    const std::vector<Case> cases = {
        {"empty 200", [](std::string e) { return Rule::post(e).respond(Reply::bytes(200, "application/json", "")); },
         "error decoding response body: "},
        {"204", [](std::string e) { return Rule::post(e).respond(Reply::no_content()); },
         "error decoding response body: "},
        {"HTML", [](std::string e) { return vantro_test::faults::ok_not_json(e); }, "error decoding response body: "},
        {"cut body", [](std::string e) { return Rule::post(e).truncate(Reply::json(200, {{"status", "OK"}}), 4); },
         "request or response body error: "},
    };
    for (const auto& c : email_code_calls()) {
        for (const auto& kind : cases) {
            fake.script(kind.rule(c.endpoint));
            // Only the start is compared, because the message of the reader or the transport
            // follows and its wording is not fixed here.
            EXPECT_THAT(refused(c.command, c.args), StartsWith(c.parse_text + kind.text_after_prefix))
                << c.command << " / " << kind.name;
        }
        // A token header does not rescue a body that does not parse.
        fake.script(Rule::post(c.endpoint).respond(
            Reply::bytes(200, "application/json", "{\"status\":").with_header("st-access-token", "t")));
        EXPECT_THAT(refused(c.command, c.args), StartsWith(c.parse_text + "error decoding response body: "));

        // Taken after the unreadable answers, so it already includes them. The two refusals below
        // must raise it by exactly two; a hidden retry of either would make it three or more.
        const std::size_t before = fake.count(c.endpoint);
        fake.script(vantro_test::faults::throttle(c.endpoint, "120"));
        EXPECT_EQ(refused(c.command, c.args), "Throttled") << c.command;
        fake.script(vantro_test::faults::server_error(c.endpoint));
        EXPECT_EQ(refused(c.command, c.args), "Server error") << c.command;
        EXPECT_EQ(fake.count(c.endpoint), before + 2) << c.command << " retried";
    }
    // Shows that each scripted answer was really fetched. A command posting to another endpoint
    // would leave its rule behind here.
    EXPECT_THAT(fake.unused_rules(), IsEmpty());
}

// The two ids alone decide the outcome: "NOT_OK" and a missing status both succeed, while a
// missing id or one of the wrong type (the number 7) fails even though the HTTP status is 200.
TEST_F(Signin, RequestYieldsTheHandleWheneverBothIdsAreThere) {
    struct Case {
        std::string body;
        // Compared in full when ok is true, as a prefix otherwise.
        std::string answer;  // JSON text, or the error's start
        bool ok;
    };
    const std::vector<Case> cases = {
        {R"({"status":"OK","deviceId":"d-1","preAuthSessionId":"p-1"})", R"({"deviceId":"d-1","preAuthSessionId":"p-1"})", true},
        {R"({"preAuthSessionId":"p","extra":[1,2],"deviceId":"d","status":"NOT_OK"})", R"({"deviceId":"d","preAuthSessionId":"p"})", true},
        {R"({"deviceId":"d","preAuthSessionId":"p"})", R"({"deviceId":"d","preAuthSessionId":"p"})", true},
        {R"({"status":"OK","deviceId":"d"})", "Failed to parse code response: error decoding response body: ", false},
        {R"({"deviceId":"d","preAuthSessionId":7})", "Failed to parse code response: error decoding response body: ", false},
    };
    for (const auto& c : cases) {
        // Sent as raw bytes because nlohmann::json sorts its keys: built as an object, the second
        // case would lose its unusual order before reaching the command.
        fake.script(Rule::post("auth/signinup/code").respond(Reply::bytes(200, "application/json", c.body)));
        auto answer = call("request_signin_code", {{"email", "a@example.org"}});
        if (c.ok) {
            EXPECT_EQ(answer.kind, RecordingResponder::Kind::Json) << c.body;
            // Text equality also fixes the output order, deviceId first, and the absence of extra
            // fields and spaces, however the service arranged its body.
            EXPECT_EQ(answer.text, c.answer) << c.body;
        } else {
            EXPECT_EQ(answer.kind, RecordingResponder::Kind::Error) << c.body;
            EXPECT_THAT(answer.text, StartsWith(c.answer)) << c.body;
        }
    }
    // The missing one is named.
    fake.script(Rule::post("auth/signinup/code").respond(Reply::json(200, {{"deviceId", "d"}})));
    // A substring, since the key's name sits somewhere inside the reader's message.
    EXPECT_THAT(refused("request_signin_code", {{"email", "a@example.org"}}), HasSubstr("preAuthSessionId"));
}

// The status is compared without trimming or folding case: "ok" and "OK " are both refused. It is
// echoed unchanged, trailing space included.
TEST_F(Signin, ResendSucceedsOnlyOnExactlyOK) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ok", "Resend refused: ok"},
        {"OK ", "Resend refused: OK "},
        {"", "Resend refused: "},
        {"FLOW_NOT_FOUND", "Resend refused: FLOW_NOT_FOUND"},
    };
    const json args = {{"deviceId", "d"}, {"preAuthSessionId", "p"}};
    fake.script(Rule::post("auth/signinup/code/resend").respond(Reply::json(200, {{"status", "OK"}})));
    // Success has no value to hand over, so the answer is the JSON text null.
    EXPECT_EQ(ok("resend_signin_code", args), "null");
    for (const auto& [status, text] : cases) {
        fake.script(Rule::post("auth/signinup/code/resend").respond(Reply::json(200, {{"status", status}})));
        EXPECT_EQ(refused("resend_signin_code", args), text) << '"' << status << '"';
    }
}

// The status is judged before the header: a wrong code without a header still reads "Incorrect
// code.", and "ok" with a good token is still refused. The header counts only once the status is
// "OK".
TEST_F(Signin, ConsumeTellsTheStatusesApartAndTakesOnlyAVisibleTokenHeader) {
    struct Case {
        std::string status;
        // nullopt sends no such header at all; a header with a forbidden byte is expected to give
        // the same error as an absent one.
        std::optional<std::string> header;
        std::string answer;  // JSON text of the token, or the error text
        bool ok;
    };
    // Shared by the statuses the command has no text of its own for, including near misses such as
    // "ok".
    const std::string retry = "Couldn't verify the code. Please try again.";
    // In the second case the header holds a real tab, while the expected raw string holds a
    // backslash and a t, because the answer is JSON text. "~" is 126, the highest byte allowed;
    // 0x7f is 127, one past it, and the UTF-8 bytes 0xc3 0xa9 lie further above.
    const std::vector<Case> cases = {
        {"OK", "tok-1", R"("tok-1")", true},
        {"OK", "a\tb c~", R"("a\tb c~")", true},
        {"OK", std::nullopt, "Missing st-access-token header", false},
        {"OK", "tok\x7f", "Missing st-access-token header", false},
        {"OK", "tok\xc3\xa9", "Missing st-access-token header", false},
        {"ok", "tok-1", retry, false},
        {"OK ", "tok-1", retry, false},
        {"EXPIRED_USER_INPUT_CODE_ERROR", "tok-1", "That code expired. Request a new one.", false},
        {"INCORRECT_USER_INPUT_CODE_ERROR", std::nullopt, "Incorrect code.", false},
        {"FLOW_NOT_FOUND", std::nullopt, retry, false},
        {"", std::nullopt, retry, false},
    };
    const json args = {{"deviceId", "d"}, {"preAuthSessionId", "p"}, {"code", "123456"}};
    for (const auto& c : cases) {
        Reply reply = Reply::json(200, {{"status", c.status}});
        if (c.header) reply = std::move(reply).with_header("st-access-token", *c.header);
        fake.script(Rule::post("auth/signinup/code/consume").respond(std::move(reply)));
        auto answer = call("verify_signin_code", args);
        EXPECT_EQ(answer.kind, c.ok ? RecordingResponder::Kind::Json : RecordingResponder::Kind::Error) << c.status;
        EXPECT_EQ(answer.text, c.answer) << '"' << c.status << "\" / " << c.header.value_or("<none>");
    }
}

// Uses the fake's own model instead of scripted replies, so the steps depend on each other: wrong
// code, expiry, resend, success, then a consumed flow. Reordering them changes the expected
// answers.
TEST_F(Signin, TheServiceCodeFlowExpiresClosesAndResends) {
    const json handle = json::parse(ok("request_signin_code", {{"email", "new@example.org"}}));
    const auto code = fake.model().last_code("new@example.org");
    ASSERT_TRUE(code.has_value());
    ASSERT_EQ(code->size(), 6U);
    auto verify = [&](const std::string& typed) {
        return call("verify_signin_code", {{"deviceId", handle["deviceId"]},
                                           {"preAuthSessionId", handle["preAuthSessionId"]},
                                           {"code", typed}});
    };
    // Must differ from the mailed code whatever that is. If the code happens to be "000000",
    // "000001" is typed instead.
    const std::string wrong = *code == "000000" ? "000001" : "000000";

    EXPECT_EQ(verify(wrong).text, "Incorrect code.");
    // Sixteen minutes is one more than the code's lifetime of fifteen, so the right code is
    // refused for its age alone.
    fake.model().advance_clock(16min);
    EXPECT_EQ(verify(*code).text, "That code expired. Request a new one.");
    // A resend mails the same code and gives it 15 minutes again.
    EXPECT_EQ(ok("resend_signin_code", {{"deviceId", handle["deviceId"]}, {"preAuthSessionId", handle["preAuthSessionId"]}}),
              "null");
    // The unchanged code is what lets the next step go on using the value read before the resend.
    EXPECT_EQ(fake.model().last_code("new@example.org"), code);
    // Works although a wrong and an expired attempt came before it, so neither of those closes the
    // flow.
    const auto token = verify(*code);
    EXPECT_EQ(token.kind, RecordingResponder::Kind::Json) << token.text;
    // Consumed: the flow is gone.
    EXPECT_EQ(verify(*code).text, "Couldn't verify the code. Please try again.");
    EXPECT_EQ(refused("resend_signin_code", {{"deviceId", handle["deviceId"]}, {"preAuthSessionId", handle["preAuthSessionId"]}}),
              "Resend refused: FLOW_NOT_FOUND");

    // Five wrong codes close a flow; the right one comes too late.
    const json second = json::parse(ok("request_signin_code", {{"email", "new@example.org"}}));
    // Read again after the second request, so that the code belongs to the new flow and not to the
    // consumed one.
    const auto second_code = *fake.model().last_code("new@example.org");
    const std::string second_wrong = second_code == "000000" ? "000001" : "000000";
    auto verify_second = [&](const std::string& typed) {
        return call("verify_signin_code", {{"deviceId", second["deviceId"]},
                                           {"preAuthSessionId", second["preAuthSessionId"]},
                                           {"code", typed}})
            .text;
    };
    // The fifth wrong code still answers "Incorrect code."; that the flow is closed shows only on
    // the sixth call, where even the right code fails.
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_EQ(verify_second(second_wrong), "Incorrect code.");
    EXPECT_EQ(verify_second(second_code), "Couldn't verify the code. Please try again.");
    EXPECT_THAT(fake.violations(), IsEmpty());
}

// ---- Completing the sign-in ------------------------------------------------

TEST_F(Signin, CompletionAnswersEachOutcomeAndLinksOnlyWhenItMay) {
    // A random master secret sealed with the password "pw". The login below must hand back exactly
    // this text, so it is kept for the comparison.
    const std::string protected_secret =
        vantro_test::sealed_master_secret(vantro_core::crypto::AlbumSecret::random(), "pw");
    const auto locked = fake.model().add_protected_user("locked@example.org", protected_secret);
    const auto known = fake.model().add_user("known@example.org");

    // Outcomes that link nothing.
    auto answer = complete(sign_in_token("known@example.org"), "known@example.org", "create_account");
    EXPECT_EQ(answer.text, R"({"kind":"login_instead"})");
    answer = complete(sign_in_token("nobody@example.org"), "nobody@example.org", "login");
    EXPECT_EQ(answer.text, R"({"kind":"create_instead"})");
    answer = complete(sign_in_token("locked@example.org"), "locked@example.org", "login");
    // ordered_json keeps the keys as written. Plain json would sort them and put
    // encrypted_master_secret before user_id, and the text comparison would fail.
    EXPECT_EQ(answer.text, nlohmann::ordered_json({{"kind", "password_required"},
                                 {"login", {{"user_id", locked.user_id},
                                            {"master_group_id", locked.master_group_id},
                                            {"encrypted_master_secret", protected_secret}}}})
                               .dump());
    // Three separate signs that none of the outcomes above linked the device: the state, the
    // events and the absence of a refresh, which follows a link.
    EXPECT_EQ(auth_state(), R"("not-auth")");
    EXPECT_THAT(events->events(), IsEmpty());
    EXPECT_EQ(fake.count("user/account-info"), 0U);

    // One token serves the create flow's refusal and then the login.
    const std::string token = sign_in_token("known@example.org");
    // The refusal must leave the token usable, because the same token is then given to the login.
    // Otherwise the user would need a new e-mail code to get from one flow to the other.
    EXPECT_EQ(complete(token, "known@example.org", "create_account").text, R"({"kind":"login_instead"})");
    EXPECT_EQ(ok("complete_auth", {{"jwt", token}, {"email", "known@example.org"}, {"flow", "login"}}),
              R"({"kind":"registered"})");
    EXPECT_EQ(auth_state(), R"("registered")");
    EXPECT_THAT(events->events(), ElementsAre("auth_state_changed"));
    // The address is the one passed to the command; the user id comes from the service's answer.
    EXPECT_EQ(stored_account(), std::make_pair(std::optional<std::string>("known@example.org"),
                                               std::optional<std::int64_t>(known.user_id)));
    // Album 0 takes the account's group id when the device is linked. The result has two layers,
    // the read and the album within it, and both must hold before web_id is reached, hence ASSERT.
    auto master = dao.get_album(0);
    ASSERT_TRUE(master && *master);
    EXPECT_EQ((*master)->web_id, known.master_group_id);
    // Counted over the whole test: four answers without a link added nothing, and the one link
    // refreshed once.
    EXPECT_EQ(fake.count("user/account-info"), 1U);
    EXPECT_THAT(fake.violations(), IsEmpty());
}

// A flow recognises only its own refusal type. "account-not-found" on create or
// "account-already-exists" on login becomes "Server error", not a hint to switch flows. A 204
// passes as a success but holds no record, so it gives "Incomplete body" and a log line, unlike
// the HTML page.
TEST_F(Signin, CompletionRefusalsAndUnreadableAnswers) {
    struct Case {
        std::string name;
        std::string flow;
        // Has to agree with flow: create_account posts to user/create and login to user/login. In
        // a mismatched row the scripted reply would not be the one answered.
        std::string endpoint;
        Reply reply;
        std::string error;
        // nullopt demands that nothing is logged under that target, not merely that the line is
        // ignored.
        std::optional<std::string> info;  // the Info line's start, target vantro_core::login
    };
    const std::vector<Case> cases = {
        {"other flow's type, create", "create_account", "user/create", Reply::refusal(404, "account-not-found"),
         "Server error", std::nullopt},
        {"other flow's type, login", "login", "user/login", Reply::refusal(409, "account-already-exists"),
         "Server error", std::nullopt},
        {"refusal without a type", "login", "user/login", Reply::bytes(409, "text/plain", "exists"), "Server error",
         std::nullopt},
        {"not JSON", "create_account", "user/create", Reply::bytes(200, "text/html", "<p>hi</p>"), "Server error",
         std::nullopt},
        {"204 login", "login", "user/login", Reply::no_content(), "Incomplete body", "Failed to parse login response: "},
        {"204 create", "create_account", "user/create", Reply::no_content(), "Incomplete body",
         "Failed to parse create response: "},
        {"wrong record", "login", "user/login", Reply::json(200, {{"user_id", "seven"}, {"master_group_id", 1}}),
         "Incomplete body", "Failed to parse login response: "},
        {"throttled", "create_account", "user/create", Reply::refusal(429, "throttled"), "Throttled", std::nullopt},
    };
    for (const auto& c : cases) {
        // The log gathers lines across cases. Without clearing it, the line from one 204 case
        // would count against the next.
        log.clear();
        fake.script(Rule::post(c.endpoint).respond(c.reply));
        EXPECT_EQ(complete("any-token", "a@example.org", c.flow).text, c.error) << c.name;
        const auto info = log.messages("vantro_core::login");
        if (c.info) {
            // Fatal on purpose, because the next line indexes the first message.
            ASSERT_EQ(info.size(), 1U) << c.name;
            EXPECT_THAT(info[0], StartsWith(*c.info)) << c.name;
        } else {
            EXPECT_THAT(info, IsEmpty()) << c.name;
        }
    }
    EXPECT_EQ(auth_state(), R"("not-auth")");
    EXPECT_THAT(events->events(), IsEmpty());
}

// The answer must be padded here because the page passes the text on to unlock_password_login,
// which refuses unpadded base64.
TEST_F(Signin, PasswordRequiredCarriesTheSecretPadded) {
    // 64 bytes: base64 with two "=" that this service leaves off.
    std::vector<std::uint8_t> sealed(64, 0xab);
    // 64 bytes are 21 groups of three and one byte over, so the encoding has 88 characters ending
    // in "=="; stripped, it has 86.
    std::string padded = vantro_core::codec::base64::encode(sealed, vantro_core::codec::base64::Alphabet::Standard);
    std::string unpadded = padded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    // Guards the test itself: with a length divisible by three there would be no padding and the
    // check below would prove nothing.
    ASSERT_NE(unpadded, padded);
    fake.script(Rule::post("user/login").respond(Reply::json(
        200, {{"user_id", 7}, {"master_group_id", 9}, {"encrypted_master_secret", unpadded}})));
    const json answer = json::parse(complete("t", "a@example.org", "login").text);
    EXPECT_EQ(answer["login"]["encrypted_master_secret"], padded);

    // null and an absent key both mean no password: linked.
    fake.script(Rule::post("user/login").respond(Reply::json(200, {{"user_id", 7}, {"master_group_id", 9}})));
    EXPECT_EQ(complete("t", "a@example.org", "login").text, R"({"kind":"registered"})");
    // The scripted user_id, stored without the fake's model knowing such an account.
    EXPECT_EQ(stored_account().second, 7);
}

// The service is asked before the link is tried. Outcomes that need no link therefore still answer
// normally on a registered device, and those that do need one fail with the link's error.
TEST_F(Signin, ARegisteredDeviceRefusesEveryLinkButStillAnswersTheRest) {
    const std::string protected_secret =
        vantro_test::sealed_master_secret(vantro_core::crypto::AlbumSecret::random(), "pw");
    const auto locked = fake.model().add_protected_user("locked@example.org", protected_secret);
    fake.model().add_user("plain@example.org");
    EXPECT_EQ(complete(sign_in_token("first@example.org"), "first@example.org", "create_account").text,
              R"({"kind":"registered"})");
    const auto first = stored_account();
    // Empties the list of the first link's event, so that the final check sees only what the later
    // commands emit.
    events->take();
    // A baseline, as the first link has already refreshed once. The refused links must not add to
    // it.
    const std::size_t refreshes = fake.count("user/account-info");

    EXPECT_EQ(complete(sign_in_token("second@example.org"), "second@example.org", "create_account").text, already_linked);
    EXPECT_EQ(complete(sign_in_token("plain@example.org"), "plain@example.org", "login").text, already_linked);
    // The password is right, so the refusal can come only from the link and not from opening the
    // secret.
    EXPECT_EQ(refused("unlock_password_login", {{"masterWebId", locked.master_group_id},
                                                {"userId", locked.user_id},
                                                {"encryptedMasterSecret", protected_secret},
                                                {"password", "pw"},
                                                {"email", "locked@example.org"}}),
              already_linked);
    EXPECT_EQ(complete(sign_in_token("plain@example.org"), "plain@example.org", "create_account").text,
              R"({"kind":"login_instead"})");
    EXPECT_EQ(complete(sign_in_token("nobody@example.org"), "nobody@example.org", "login").text,
              R"({"kind":"create_instead"})");
    EXPECT_THAT(complete(sign_in_token("locked@example.org"), "locked@example.org", "login").text,
                StartsWith(R"({"kind":"password_required")"));

    // The refused links must not overwrite the first account, even in part.
    EXPECT_EQ(stored_account(), first);
    EXPECT_THAT(events->events(), IsEmpty());
    EXPECT_EQ(fake.count("user/account-info"), refreshes);
}

TEST_F(Signin, AFailedRefreshStillAnswersRegistered) {
    // Fails the request that follows a completed link. By then the device is registered in the
    // database, so the failure is logged and the command's answer stays a success.
    fake.script(Rule::get("user/account-info").respond(Reply::bytes(503, "text/plain", "down")));
    EXPECT_EQ(complete(sign_in_token("new@example.org"), "new@example.org", "create_account").text,
              R"({"kind":"registered"})");
    EXPECT_EQ(auth_state(), R"("registered")");
    EXPECT_THAT(log.messages("app_lib::account_info"), ElementsAre("account info refresh failed: Server error"));
}

// ---- Password unlock -------------------------------------------------------

TEST_F(Signin, UnlockOpensTheSecretWithThePasswordAndLinksOnce) {
    // Kept in the clear so that the secret stored after the unlock can be compared with the one
    // that was sealed.
    const auto secret = vantro_core::crypto::AlbumSecret::random();
    const std::string sealed = vantro_test::sealed_master_secret(secret, "correct horse");
    // Builds the arguments with fixed ids, 5077 and 1077, that were never added to the fake's
    // model: the command stores them as given and does not ask the service about them.
    auto args = [&](std::string encrypted, std::string password) {
        return json{{"masterWebId", 5077}, {"userId", 1077}, {"encryptedMasterSecret", std::move(encrypted)},
                    {"password", std::move(password)}, {"email", "me@example.org"}};
    };
    std::string unpadded = sealed;
    while (unpadded.back() == '=') unpadded.pop_back();
    // Makes sure the sealed text ends in padding at all; without it the padding case would open
    // normally.
    ASSERT_NE(unpadded, sealed);

    // One letter short of the password, with a well-formed secret, so the failure comes from
    // opening it.
    EXPECT_EQ(refused("unlock_password_login", args(sealed, "correct hors")), "Incorrect password");
    // Here the password is right and only the padding is gone. The text is rejected as malformed,
    // so the user is not told that the password was wrong.
    EXPECT_EQ(refused("unlock_password_login", args(unpadded, "correct horse")), "Invalid encrypted secret: Invalid padding");
    EXPECT_EQ(auth_state(), R"("not-auth")");
    EXPECT_THAT(events->events(), IsEmpty());

    // Succeeds after two failures, so a failed unlock leaves nothing behind that would block a
    // later one.
    EXPECT_EQ(ok("unlock_password_login", args(sealed, "correct horse")), "null");
    EXPECT_EQ(auth_state(), R"("registered")");
    auto master = dao.get_album(0);
    ASSERT_TRUE(master && *master);
    EXPECT_EQ((*master)->web_id, 5077);
    // The opened secret is what gets stored, not the sealed text the page sent.
    EXPECT_EQ((*master)->secret, secret);
    EXPECT_EQ(stored_account(), std::make_pair(std::optional<std::string>("me@example.org"),
                                               std::optional<std::int64_t>(1077)));
    // The unlock asks the service nothing but the account information.
    EXPECT_EQ(fake.requests().size(), 1U);
    EXPECT_EQ(fake.count("user/account-info"), 1U);

    // The same call that has just succeeded is now refused, and the event list checked next still
    // holds the single event of the first link.
    EXPECT_EQ(refused("unlock_password_login", args(sealed, "correct horse")), already_linked);
    EXPECT_THAT(events->events(), ElementsAre("auth_state_changed"));
    // Every command runs as a task, so the derivation is never on the main thread.
    EXPECT_THAT(spawned, ::testing::Each(std::string("task")));
}

// ---- The frame ---------------------------------------------------------------

TEST_F(Signin, AccountCommandsObtainTheClientThenTheDatabaseBeforeTheirArguments) {
    // With no state managed and no arguments given, the error names the client. That shows the
    // client is looked up before the database and before the arguments are read.
    states_managed = false;
    for (const std::string command : {"complete_auth", "unlock_password_login"}) {
        EXPECT_EQ(refused(command), app_lib::commands::state_not_managed_text("client", command));
    }
    EXPECT_EQ(refused("request_signin_code"), app_lib::commands::state_not_managed_text("client", "request_signin_code"));
    states_managed = true;
    // "signup" is not one of the flow words used elsewhere, "create_account" and "login". It is
    // refused while reading the arguments, before a request goes out.
    EXPECT_THAT(refused("complete_auth", {{"jwt", "t"}, {"email", "a@example.org"}, {"flow", "signup"}}),
                StartsWith("invalid args `flow` for command `complete_auth`: "));
    EXPECT_THAT(fake.requests(), IsEmpty());
}

// ---- The walk of a new user ------------------------------------------------

TEST_F(Signin, ANewUserWalksFromTheCodeToARegisteredDevice) {
    // Scripts an edition into the refresh, so that the test can see the answer reach the database
    // and not just that the request was made.
    fake.script(Rule::get("user/account-info").respond(Reply::json(200, {{"edition", "tarnvale"}})));
    EXPECT_EQ(auth_state(), R"("not-auth")");

    const json handle = json::parse(ok("request_signin_code", {{"email", "walker@example.org"}}));
    const auto code = fake.model().last_code("walker@example.org");
    ASSERT_TRUE(code.has_value());
    // The answer is a JSON string, parsed so that its quotes are gone and it can be passed on as
    // the jwt argument unchanged.
    const json token = json::parse(ok("verify_signin_code", {{"deviceId", handle["deviceId"]},
                                                             {"preAuthSessionId", handle["preAuthSessionId"]},
                                                             {"code", *code}}));
    ASSERT_TRUE(token.is_string());
    EXPECT_EQ(ok("complete_auth", {{"jwt", token}, {"email", "walker@example.org"}, {"flow", "create_account"}}),
              R"({"kind":"registered"})");
    EXPECT_EQ(auth_state(), R"("registered")");
    EXPECT_THAT(events->events(), ElementsAre("auth_state_changed"));
    EXPECT_EQ(fake.count("user/account-info"), 1U);
    // value_or turns a failed read into "no edition", so either case shows as a mismatch and does
    // not throw.
    EXPECT_EQ(dao.get_edition().value_or(std::nullopt), "tarnvale");

    // The account on the service is this device's.
    const auto requests = fake.requests();
    std::vector<std::string> endpoints;
    for (const auto& request : requests) {
        endpoints.push_back(request.endpoint);
        // The prefix covers both the code request and its verification, made before the user has
        // an account to act for. The requests after them must carry the bearer token and this
        // device's own token.
        if (request.endpoint.starts_with("auth/signinup/")) {
            EXPECT_FALSE(request.header("Authorization").has_value()) << request.endpoint;
        } else {
            EXPECT_THAT(request.header("Authorization").value_or(""), StartsWith("Bearer ")) << request.endpoint;
            EXPECT_EQ(request.device, token_hex()) << request.endpoint;
        }
    }
    // The order is part of the check: the account is created first and its information fetched
    // last, since the refresh needs a linked device.
    EXPECT_THAT(endpoints, ElementsAre("auth/signinup/code", "auth/signinup/code/consume", "user/create",
                                       "user/account-info"));
    EXPECT_THAT(fake.violations(), IsEmpty());
}

}  // namespace
}  // namespace signin_test
