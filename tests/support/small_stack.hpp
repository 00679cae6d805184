// Runs a piece of work on a thread with a small stack, for tests of outside
// input that must never be walked by a recursion per level: such a walk runs
// off this stack within a few thousand levels and ends the test program.
#pragma once

#include <cstddef>
#include <functional>

namespace vantro_test {

// Enough for a request, a database statement and a log line; the
// sanitizers' frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t small_stack_bytes = 1024 * 1024;
#else
inline constexpr std::size_t small_stack_bytes = 256 * 1024;
#endif

// Runs `work` on a new thread of `stack_bytes` of stack and waits for it.
// An exception it throws is thrown here.
void on_small_stack(const std::function<void()>& work, std::size_t stack_bytes = small_stack_bytes);

}  // namespace vantro_test
