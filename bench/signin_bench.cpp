// The sign-in commands' own cost, by hand (make bench):
//
//   unlock   unlock_password_login through the dispatcher (a fresh device
//            each round: it links and refreshes the account information
//            from the fake) against a bare libsodium Argon2id with the same
//            parameters plus the box opening. Goal: within 1.05x.
//   e-mail   request_signin_code, verify_signin_code and complete_auth
//            (create) through the dispatcher against the fake, against the
//            same three calls made with a bare Client. Goal: within 1.3x.
//
// Between rounds the device is unlinked again (outside the timing), and
// each e-mail round signs up a new address. The command's answer waits for
// the link (one durable transaction) and the account-information refresh (a
// fourth request); a third e-mail measurement adds that work to the bare
// calls, so the dispatcher's own share can be told from it.
#include "app/account_info/account_info.hpp"
#include "bench/support/sodium_ready.hpp"
#include "core/client/email_code.hpp"
#include "core/client/requests.hpp"
#include "core/codec/base64.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/crypto/constants.hpp"
#include "core/login/answers.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/service_command_rig.hpp"

#include <benchmark/benchmark.h>

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace {

using nlohmann::json;

std::map<std::string, std::pair<double, int>> totals;  // name -> (seconds, rounds)

void record(const std::string& name, std::chrono::steady_clock::duration elapsed) {
    auto& [seconds, rounds] = totals[name];
    seconds += std::chrono::duration<double>(elapsed).count();
    ++rounds;
}

double mean(const std::string& name) { return totals[name].first / totals[name].second; }

struct Rig : vantro_test::ServiceCommandRig {
    void unlink() {
        vantro_test::db::exec(dao.conn,
                              "update albums set web_id = null where id = 0;"
                              "update config set is_device_registered = false, email = null, user_id = null");
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

const vantro_core::crypto::AlbumSecret& master_secret() {
    static const auto secret = vantro_core::crypto::AlbumSecret::random();
    return secret;
}

const std::string& sealed() {
    static const std::string text = vantro_test::sealed_master_secret(master_secret(), "correct horse");
    return text;
}

void BM_UnlockThroughDispatcher(benchmark::State& state) {
    const json args = {{"masterWebId", 5001}, {"userId", 1001}, {"encryptedMasterSecret", sealed()},
                       {"password", "correct horse"}, {"email", "me@example.org"}};
    for (auto _ : state) {
        state.PauseTiming();
        rig().unlink();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const auto answer = rig().call("unlock_password_login", args);
        record("unlock dispatcher", std::chrono::steady_clock::now() - start);
        if (answer.text != "null") state.SkipWithError(answer.text.c_str());
    }
}

void BM_UnlockBareSodium(benchmark::State& state) {
    const auto bytes = vantro_core::codec::base64::decode_strict(sealed(), vantro_core::codec::base64::Alphabet::Standard,
                                                                 vantro_core::codec::base64::Padding::Canonical);
    const std::string password = "correct horse";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::array<std::uint8_t, 32> key{};
        std::array<std::uint8_t, 32> opened{};
        if (crypto_pwhash(key.data(), key.size(), password.data(), password.size(), bytes->data(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                          crypto_pwhash_ALG_ARGON2ID13) != 0 ||
            crypto_secretbox_open_easy(opened.data(), bytes->data() + 16, 48,
                                       vantro_core::crypto::master_secret_nonce.data(), key.data()) != 0) {
            state.SkipWithError("did not open");
        }
        benchmark::DoNotOptimize(opened);
        record("unlock bare", std::chrono::steady_clock::now() - start);
    }
}

int next_address = 0;
std::string new_address() { return "user" + std::to_string(++next_address) + "@example.org"; }

void BM_EmailPathThroughDispatcher(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        rig().unlink();
        const std::string email = new_address();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const json handle = json::parse(rig().call("request_signin_code", {{"email", email}}).text);
        const auto code = rig().fake.model().last_code(email).value_or("");
        const auto token = rig().call("verify_signin_code", {{"deviceId", handle["deviceId"]},
                                                             {"preAuthSessionId", handle["preAuthSessionId"]},
                                                             {"code", code}});
        const auto done = rig().call("complete_auth", {{"jwt", json::parse(token.text)},
                                                       {"email", email},
                                                       {"flow", "create_account"}});
        record("email dispatcher", std::chrono::steady_clock::now() - start);
        if (done.text != R"({"kind":"registered"})") state.SkipWithError(done.text.c_str());
    }
}

// The three calls of an e-mail sign-in straight through the client: ask for a
// code, consume it, create the account. Answers user/create's answer.
auto bare_email_signin(const vantro_core::client::Client& bare, const std::string& email) {
    namespace client = vantro_core::client;
    auto sent = bare.post_passwordless("auth/signinup/code", client::SigninCodeRequest{email}.to_json());
    auto handle = client::EmailCodeHandle::from_json_text(std::string(sent->body.begin(), sent->body.end()));
    const auto code = rig().fake.model().last_code(email).value_or("");
    auto consumed = bare.post_passwordless(
        "auth/signinup/code/consume",
        client::ConsumeCodeRequest{handle->pre_auth_session_id, handle->device_id, code}.to_json());
    auto status = client::ConsumeCodeResponse::from_json_text(std::string(consumed->body.begin(), consumed->body.end()));
    benchmark::DoNotOptimize(status);
    const std::string token(consumed->header(client::access_token_header).value_or(""));
    return bare.post_json("user/create", client::JwtRequest{token}.to_json());
}

void BM_EmailPathBareClient(benchmark::State& state) {
    const vantro_core::client::Client& bare = rig().states->client;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string email = new_address();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto created = bare_email_signin(bare, email);
        record("email bare", std::chrono::steady_clock::now() - start);
        if (!created) state.SkipWithError("create failed");
    }
}

// The three calls and then the work the command must do after them: the
// link (one transaction) and the account-information refresh, without the
// dispatcher. Shows what of the gap is the dispatcher's own.
void BM_EmailPathBareClientThenLink(benchmark::State& state) {
    const vantro_core::client::Client& bare = rig().states->client;
    for (auto _ : state) {
        state.PauseTiming();
        rig().unlink();
        const std::string email = new_address();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto created = bare_email_signin(bare, email);
        auto account = vantro_core::login::CreateAccountResponse::from_json_value(*created);
        auto linked = rig().dao.register_device(account->master_group_id, std::nullopt, email, account->user_id);
        app_lib::account_info::refresh_best_effort(bare, rig().dao);
        record("email bare + link", std::chrono::steady_clock::now() - start);
        if (!linked) state.SkipWithError("link failed");
    }
}

BENCHMARK(BM_UnlockBareSodium)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_UnlockThroughDispatcher)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_EmailPathBareClient)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_EmailPathThroughDispatcher)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_EmailPathBareClientThenLink)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (totals.contains("unlock bare") && totals.contains("unlock dispatcher")) {
        std::printf("unlock: bare Argon2id + box %.1f ms, dispatcher %.1f ms -> %.3fx (goal: at most 1.05x)\n",
                    mean("unlock bare") * 1e3, mean("unlock dispatcher") * 1e3,
                    mean("unlock dispatcher") / mean("unlock bare"));
    }
    if (totals.contains("email bare") && totals.contains("email dispatcher")) {
        std::printf("e-mail path: bare Client %.0f us, dispatcher %.0f us -> %.3fx (goal: at most 1.3x)\n",
                    mean("email bare") * 1e6, mean("email dispatcher") * 1e6,
                    mean("email dispatcher") / mean("email bare"));
    }
    if (totals.contains("email bare + link") && totals.contains("email dispatcher")) {
        std::printf("e-mail path: bare Client + link + refresh %.0f us -> dispatcher %.3fx of it\n",
                    mean("email bare + link") * 1e6, mean("email dispatcher") / mean("email bare + link"));
    }
    rig().fake.stop();
    return 0;
}
