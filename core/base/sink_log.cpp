/*
 * Turns ignored errors into warnings under one target, adding the calling thread's stack when a
 * statement failed.
 */
#include "core/base/sink_log.hpp"

#include "core/base/log.hpp"

#include <execinfo.h>

#include <array>
#include <cstdlib>
#include <memory>

namespace vantro_core::sink_log {

void log_ignored_error(std::string_view error_text) { log::warn(log_target, "Ignored error: {}", error_text); }

std::string capture_stack_trace() {
    // Room for 64 frames; a deeper stack is cut off there.
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    if (count <= 0) return "unavailable";
    // backtrace_symbols allocates the pointers and their texts as one block, so a single free
    // releases everything.
    std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.data(), count), &std::free);
    if (!symbols) return "unavailable";
    std::string trace;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        // Numbering restarts at 0 after the skipped frame: a count of 5 gives frames 0 to 3.
        trace += fmt::format("\n{:>3}: {}", i - 1, symbols.get()[i]);
    }
    return trace;
}

void sink_log_expect(const std::expected<int, db::DbError>& changed_rows) {
    if (!changed_rows) {
        log::warn(log_target, "Ignored error: {}. Trace: {}", changed_rows.error(), capture_stack_trace());
        return;
    }
    if (*changed_rows != 1) log::warn(log_target, "Ignoring an unexpected value {}", *changed_rows);
}

}  // namespace vantro_core::sink_log
