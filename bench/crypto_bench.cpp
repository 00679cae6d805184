// Content-stream speed: crypto::encrypt_stream and crypto::decrypt_stream
// beside a bare libsodium secretstream loop over the same buffer with the same
// 1 MiB chunking, each making a fresh output buffer per run as the functions
// do. Prints, for each pair, the ratio of the bare loop's time to ours
// (1.0 = as fast as the bare loop; the goal is at least 0.9). Each pair is
// run five times and compared by its medians.
#include "bench/support/sodium_ready.hpp"
#include "bench/support/timing_reporter.hpp"
#include "core/crypto/stream.hpp"

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using vantro_core::crypto::decrypt_stream;
using vantro_core::crypto::encrypt_stream;

constexpr std::size_t MiB = 1024 * 1024;
// The stream starts with this header, and each chunk grows by the overhead below. The buffer size
// and the offsets in the bare loops rest on these two values.
constexpr std::size_t header_size = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t overhead = crypto_secretstream_xchacha20poly1305_ABYTES;

// A fixed key of bytes 0 to 31, used by both sides of each pair. A stream made by encrypt_stream
// must open in the bare loop with the same key.
const std::array<std::uint8_t, 32> key = [] {
    std::array<std::uint8_t, 32> k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}();

// Returns one random buffer per size, filled on the first request and reused afterwards, so both
// sides of a pair read the same bytes. The returned reference stays valid when other sizes are
// added, because std::map does not move its elements.
const std::vector<std::uint8_t>& plaintext_of(std::size_t size) {
    static std::map<std::size_t, std::vector<std::uint8_t>> cache;
    auto [it, added] = cache.try_emplace(size);
    if (added) {
        it->second.resize(size);
        randombytes_buf(it->second.data(), size);
    }
    return it->second;
}

// Encrypts once per size and keeps the result, so both decrypt benchmarks open the same stream and
// the encryption stays out of their timing.
const vantro_core::crypto::ByteBuffer& stream_of(std::size_t size) {
    static std::map<std::size_t, vantro_core::crypto::ByteBuffer> cache;
    auto [it, added] = cache.try_emplace(size);
    if (added) it->second = encrypt_stream(plaintext_of(size), key);
    return it->second;
}

// Rounds up to whole chunks: 8 MiB gives 8, and one byte more gives 9. An empty input still gives
// 1, because the stream needs a chunk to carry the final tag.
std::size_t chunks_of(std::size_t size) { return std::max<std::size_t>(1, (size + MiB - 1) / MiB); }

void bench_encrypt_stream(benchmark::State& state, std::size_t size) {
    const auto& plaintext = plaintext_of(size);
    for (auto _ : state) {
        auto out = encrypt_stream(plaintext, key);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts plaintext bytes, without header and overhead, as the other three benchmarks do, so
    // their speeds can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void bench_bare_encrypt(benchmark::State& state, std::size_t size) {
    vantro_bench::require_sodium("bare encryption");
    const auto& plaintext = plaintext_of(size);
    const std::size_t chunks = chunks_of(size);
    // With libsodium's 24-byte header and 17 bytes per chunk, 8 MiB needs 24 + 8388608 + 17 * 8 =
    // 8388768 bytes.
    const std::size_t out_size = header_size + size + overhead * chunks;
    for (auto _ : state) {
        // Plain new[] leaves the bytes uninitialised, whereas std::make_unique would spend time
        // zeroing a buffer that is about to be overwritten.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[out_size]);
        crypto_secretstream_xchacha20poly1305_state s;
        // Writes a fresh random header to the start of the buffer and sets up the state from it,
        // so the chunks must begin after header_size.
        crypto_secretstream_xchacha20poly1305_init_push(&s, out.get(), key.data());
        std::uint8_t* cursor = out.get() + header_size;
        for (std::size_t i = 0; i < chunks; ++i) {
            // A full chunk except perhaps the last, which takes the remainder. The subtraction
            // cannot wrap, since i stays below the rounded-up chunk count.
            const std::size_t length = std::min(MiB, size - i * MiB);
            unsigned long long written = 0;
            // The last chunk carries the final tag that marks the end of the stream. The call
            // reports length plus overhead in written, which is how far the cursor has to move.
            crypto_secretstream_xchacha20poly1305_push(
                &s, cursor, &written, plaintext.data() + i * MiB, length, nullptr, 0,
                i + 1 == chunks ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
            cursor += written;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void bench_decrypt_stream(benchmark::State& state, std::size_t size) {
    const auto& stream = stream_of(size);
    for (auto _ : state) {
        auto out = decrypt_stream(stream, key);
        if (!out) state.SkipWithError("stream did not open");
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void bench_bare_decrypt(benchmark::State& state, std::size_t size) {
    vantro_bench::require_sodium("bare decryption");
    const auto& stream = stream_of(size);
    for (auto _ : state) {
        // Only plaintext is stored here, so the original size is enough, with no room for header
        // or overhead.
        std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[size]);
        crypto_secretstream_xchacha20poly1305_state s;
        crypto_secretstream_xchacha20poly1305_init_pull(&s, stream.data(), key.data());
        std::size_t produced = 0;
        // Steps over encrypted chunks of 1 MiB + 17 bytes each, starting after the header. This
        // works only while encrypt_stream cuts its chunks at the same 1 MiB; other boundaries
        // would make the pull fail.
        for (std::size_t offset = header_size; offset < stream.size(); offset += MiB + overhead) {
            unsigned long long pulled = 0;
            unsigned char tag = 0;
            // A nonzero result means the chunk did not authenticate. Its output is then unusable
            // and later chunks cannot be opened in sequence, so the loop ends.
            if (crypto_secretstream_xchacha20poly1305_pull(&s, out.get() + produced, &pulled, &tag,
                                                           stream.data() + offset,
                                                           std::min(MiB + overhead, stream.size() - offset),
                                                           nullptr, 0) != 0) {
                state.SkipWithError("stream did not open");
                break;
            }
            // Grows by the plaintext length only, while the read offset also skips the overhead,
            // so the two positions drift apart by 17 bytes per chunk.
            produced += pulled;
        }
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}


}  // namespace

int main(int argc, char** argv) {
    vantro_bench::start_sodium();
    // The labels become part of the benchmark names and are used again to look up the results, so
    // both loops in main go over this one list.
    const std::vector<std::pair<std::string, std::size_t>> sizes{{"8MiB", 8 * MiB}, {"64MiB", 64 * MiB}};
    for (const auto& [label, size] : sizes) {
        using Bench = void (*)(benchmark::State&, std::size_t);
        const std::tuple<const char*, Bench, Bench> pairs[] = {
            {"encrypt", bench_encrypt_stream, bench_bare_encrypt},
            {"decrypt", bench_decrypt_stream, bench_bare_decrypt}};
        for (const auto& [op, ours, bare] : pairs) {
            // The name, such as "bare_encrypt/8MiB", must match the one built for the lookup after
            // the run; a mismatch would silently drop the pair from the output. The trailing size
            // is passed on to the benchmark function as its second argument.
            benchmark::RegisterBenchmark(fmt::format("bare_{}/{}", op, label).c_str(), bare, size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
            benchmark::RegisterBenchmark(fmt::format("{}_stream/{}", op, label).c_str(), ours, size)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        }
    }
    benchmark::Initialize(&argc, argv);
    vantro_bench::TimingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nratio (bare loop time / our time; goal >= 0.9)\n");
    for (const auto& [label, size] : sizes) {
        for (const char* op : {"encrypt", "decrypt"}) {
            const auto ours = reporter.time(fmt::format("{}_stream/{}", op, label));
            const auto bare = reporter.time(fmt::format("bare_{}/{}", op, label));
            // A side that has no recorded time, for instance because a filter left it out, skips
            // its pair and not the whole table.
            if (!ours || !bare) continue;
            // Bare time over our time, so 9 ms against 10 ms prints 0.900x and values above 1 mean
            // ours was faster.
            std::printf("%s_stream %-6s %.3fx  (bare %.2f ms, ours %.2f ms, medians)\n", op, label.c_str(),
                        *bare / *ours, *bare, *ours);
        }
    }
    return 0;
}
