// The peak memory of a piece of work, measured in a child process: how far
// its resident memory rose above what it held before (the kernel's
// high-water mark, reset first). A fair measure only without the sanitizers'
// shadow memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace vantro_test {

struct Measured {
    bool succeeded = false;  // what `work` answered
    bool threw = false;
    std::uint64_t peak_growth = 0;  // resident memory at its peak, above the start
};

// Runs `work` in a forked child; none when the child ended abnormally.
[[nodiscard]] std::optional<Measured> in_child(const std::function<bool()>& work);

}  // namespace vantro_test
