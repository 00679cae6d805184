// Checks that code under test leaves no thread behind: the threads of this
// process are counted (/proc/self/task) when the guard is made and again when
// it goes; threads that end just after their owner returned get up to a
// second to go.
#pragma once

#include <cstddef>

namespace vantro_test {

// The number of threads of this process.
std::size_t thread_count();

class NoThreadLeftBehind {
public:
    NoThreadLeftBehind();
    ~NoThreadLeftBehind();  // a failed expectation when more threads remain
    NoThreadLeftBehind(const NoThreadLeftBehind&) = delete;
    NoThreadLeftBehind& operator=(const NoThreadLeftBehind&) = delete;

private:
    std::size_t before_;
};

}  // namespace vantro_test
