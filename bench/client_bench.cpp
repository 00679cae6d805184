// 1,000 small authorised POSTs to the fake service through one Client, beside
// a bare libcurl easy-handle loop with keep-alive that sends the same request
// to the same server. Prints the Client's throughput as a share of the bare
// loop's (the goal is at least 0.9).
#include "core/client/client.hpp"

#include "bench/support/sodium_ready.hpp"
#include "tests/fake_service/fake_service.hpp"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <string>

namespace {

// Number of requests in one timed batch. One benchmark iteration is one batch, so both item counts
// multiply the iterations by this value.
constexpr int calls = 1000;
// Both loops send this value. The inner pairs start with strings, so nlohmann builds an object
// from them, while {0, 1, 2} becomes an array.
const nlohmann::json request_body = {{"group_id", 5001}, {"entries", {0, 1, 2}}};

// The service is built on first use and then shared by both benchmarks, so they talk to the same
// server. main stops it after the results are printed.
vantro_test::FakeService& fake() {
    static vantro_test::FakeService service;
    return service;
}

// Both benchmarks call this first, so either can run alone under a filter. The reply ignores the
// request, which gives both loops the same answer to parse.
void serve_bench_endpoint() {
    fake().serve("POST", "journal/read", [](const vantro_test::RecordedRequest&, vantro_test::ServiceModel&) {
        return vantro_test::Reply::json(200, {{"entry_content", nlohmann::json::object()}});
    });
}

// A fixed token, so both loops send the same one. The bytes run 1, 8, 15 and so on up to 31 * 7 +
// 1 = 218, which still fits in a byte.
std::array<std::uint8_t, 32> token() {
    std::array<std::uint8_t, 32> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return t;
}

// Times of 1,000 calls, by benchmark.
struct Times {
    // Starts at the largest double so that the first batch replaces it in std::min.
    double best = std::numeric_limits<double>::max();
    double total = 0;
    int rounds = 0;
};
std::map<std::string, Times> times;

// Adds one batch to the entry for that name, creating it on first use. Google Benchmark may enter
// a benchmark function several times while it settles the iteration count, and the batches of
// those trial entries are counted here too.
void record(const std::string& name, std::chrono::steady_clock::duration elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    Times& t = times[name];
    t.best = std::min(t.best, seconds);
    t.total += seconds;
    ++t.rounds;
}

void BM_ClientPostJson(benchmark::State& state) {
    serve_bench_endpoint();
    // Built outside the timed part, and one Client serves all batches of this entry.
    vantro_core::client::Client client(fake().api_base_url(), token());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            auto answer = client.post_json("journal/read", request_body);
            if (!answer) state.SkipWithError("request failed");
            benchmark::DoNotOptimize(answer);
        }
        record("client", std::chrono::steady_clock::now() - start);
    }
    state.SetItemsProcessed(state.iterations() * calls);
}

// libcurl may deliver one answer in several pieces, so each piece is appended. The return value
// must equal the bytes received, since libcurl aborts the transfer with a write error on any other
// number.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareCurlKeepAlive(benchmark::State& state) {
    serve_bench_endpoint();
    std::string url = fake().api_base_url() + "journal/read";
    // Serialised once, outside the timing. libcurl keeps only a pointer to this text, so it must
    // stay alive and unchanged until the last request is done.
    std::string body = request_body.dump();
    std::string authorization = "Authorization: Bearer ";
    for (auto b : token()) {
        // Room for two hex digits and the terminating null. The padding matters: byte 1 must
        // become "01", not "1".
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        authorization += hex;
    }
    curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // A header name with nothing after the colon tells libcurl not to send that header, so no
    // request waits for a 100-continue reply.
    headers = curl_slist_append(headers, "Expect:");
    // A single handle performs all the requests, because the connection that libcurl keeps open
    // belongs to the handle. A new handle per request would have to connect again.
    CURL* easy = curl_easy_init();
    std::string answer;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < calls; ++i) {
            // Without this the new answer would be appended to the previous one and the text would
            // no longer be a single JSON value.
            answer.clear();
            if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
            // Parsing is part of the bare loop's measured time. With exceptions switched off,
            // malformed text gives a discarded value instead of a throw.
            auto parsed = nlohmann::json::parse(answer, nullptr, false);
            benchmark::DoNotOptimize(parsed);
        }
        record("bare", std::chrono::steady_clock::now() - start);
    }
    // The handle still refers to the header list, so it is cleaned up before the list is freed.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    state.SetItemsProcessed(state.iterations() * calls);
}

BENCHMARK(BM_BareCurlKeepAlive)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ClientPostJson)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    // Must come before the first use of libcurl, so it runs before any benchmark starts.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A filter on the command line can leave one side without batches. Both entries are needed for
    // a ratio, and an existing entry has at least one round, so the divisions below have a nonzero
    // divisor.
    if (times.contains("client") && times.contains("bare")) {
        const Times& client = times["client"];
        const Times& bare = times["bare"];
        // Throughput is the inverse of time, so the ratio printed is bare time over Client time:
        // 90 ms against 100 ms gives 0.90x.
        double client_mean = client.total / client.rounds, bare_mean = bare.total / bare.rounds;
        std::printf("%d calls, mean: bare libcurl %.1f ms, Client %.1f ms -> Client throughput %.2fx the bare loop\n",
                    calls, bare_mean * 1e3, client_mean * 1e3, bare_mean / client_mean);
        std::printf("%d calls, best: bare libcurl %.1f ms, Client %.1f ms -> Client throughput %.2fx the bare loop\n",
                    calls, bare.best * 1e3, client.best * 1e3, bare.best / client.best);
        std::printf("goal: at least 0.90x\n");
    }
    fake().stop();
    return 0;
}
