// What the program allocates through operator new, counted, for tests that
// bound the memory a piece of outside input may cost. Counting is in the test
// programs that link the object library vantro_counted_allocations (which
// replaces the global operator new and delete); the counts cover every
// thread. Memory that C libraries take with malloc (curl's buffers, SQLite's
// pages) is not counted: the bound is on what the program's own values cost.
#pragma once

#include <cstddef>

namespace vantro_test::allocations {

// Bytes allocated and not yet freed.
[[nodiscard]] std::size_t live_bytes();

// The most that live_bytes() reached since the last reset_peak().
[[nodiscard]] std::size_t peak_bytes();
void reset_peak();

// The peak above the live bytes at its start, over one piece of work.
class PeakScope {
public:
    PeakScope() : start_(live_bytes()) { reset_peak(); }
    [[nodiscard]] std::size_t rise() const {
        const std::size_t peak = peak_bytes();
        return peak > start_ ? peak - start_ : 0;
    }

private:
    std::size_t start_;
};

}  // namespace vantro_test::allocations
