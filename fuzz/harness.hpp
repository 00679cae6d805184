// What every harness in fuzz/ includes: its entry point, and the checks it
// makes of what the code under test promises.
//
// A harness file <name>_fuzz.cpp defines its entry with
//
//   VANTRO_FUZZ_ENTRY(data, size) { ...; return 0; }
//
// Built by `make fuzz` (clang, libFuzzer, sanitizers) the entry is
// LLVMFuzzerTestOneInput and each harness is a program of its own. Built by
// the main build, every harness is compiled into the one replay program
// (replay_main.cpp), where the entry is a function of the file registered
// under the harness's name (VANTRO_FUZZ_NAME, given by fuzz/CMakeLists.txt
// from the file name); the replay feeds it every file of fuzz/corpus/<name>/
// and fuzz/regressions/<name>/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace vantro_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

// Adds the harness to the replay program's table; gives true.
bool register_entry(std::string_view name, Entry entry);

// A broken promise of the code under test: the input is a finding.
[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}
inline void check(bool condition, const char* what) {
    if (!condition) broken(what);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Takes the leading bytes of an input as parameters of the run.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}
    // The next byte, or 0 when none are left.
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        const std::uint8_t b = rest_.front();
        rest_ = rest_.subspan(1);
        return b;
    }
    // The next four bytes as a little-endian number (missing bytes are 0).
    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
        return v;
    }
    std::span<const std::uint8_t> rest() const { return rest_; }

private:
    std::span<const std::uint8_t> rest_;
};

}  // namespace vantro_fuzz

#define VANTRO_FUZZ_STRINGIFY2(x) #x
#define VANTRO_FUZZ_STRINGIFY(x) VANTRO_FUZZ_STRINGIFY2(x)

#ifdef VANTRO_FUZZ_REPLAY
#define VANTRO_FUZZ_ENTRY(data, size)                                                                         \
    static int vantro_fuzz_entry(const std::uint8_t*, std::size_t);                                           \
    [[maybe_unused]] static const bool vantro_fuzz_registered =                                                \
        ::vantro_fuzz::register_entry(VANTRO_FUZZ_STRINGIFY(VANTRO_FUZZ_NAME), &vantro_fuzz_entry);            \
    static int vantro_fuzz_entry(const std::uint8_t* data, std::size_t size)
#else
#define VANTRO_FUZZ_ENTRY(data, size) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#endif
