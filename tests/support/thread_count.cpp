#include "tests/support/thread_count.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantro_test {

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

namespace {

// ThreadSanitizer starts a helper thread of its own when a program makes its
// first thread; it lives to the end. Make it exist before counting.
std::size_t count_after_sanitizer_start() {
#if defined(__SANITIZE_THREAD__)
    std::thread([] {}).join();
#endif
    return thread_count();
}

}  // namespace

NoThreadLeftBehind::NoThreadLeftBehind() : before_(count_after_sanitizer_start()) {}

NoThreadLeftBehind::~NoThreadLeftBehind() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::size_t now = thread_count();
    while (now > before_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = thread_count();
    }
    EXPECT_LE(now, before_) << "threads left behind";
}

}  // namespace vantro_test
