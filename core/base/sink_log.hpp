// The ignored-error log: where code that chooses to carry on past an error
// leaves a trace of it.
//
// Lines are written at Warn level under the target vantro_core::sink_log:
//   "Ignored error: {}"                  an ignored error (sink_log)
//   "Ignored error: {}. Trace: {}"       an ignored statement error, with the
//                                        calling thread's stack (sink_log_expect)
//   "Ignoring an unexpected value {}"    a statement that changed a number of
//                                        rows other than one (sink_log_expect)
//
// Any thread may call these, with or without the database lock held.
#pragma once

#include "core/base/db_error.hpp"

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>

namespace vantro_core::sink_log {

inline constexpr std::string_view log_target = "vantro_core::sink_log";

// Logs "Ignored error: {}" with the text.
void log_ignored_error(std::string_view error_text);

// The stack of the calling thread, one frame per line; "unavailable" when it
// cannot be captured.
std::string capture_stack_trace();

// Drops the outcome: a success silently, an error after logging its text
// form (fmt::format of the error) as "Ignored error: {}".
template <typename T, typename E>
void sink_log(const std::expected<T, E>& outcome) {
    if (!outcome) log_ignored_error(fmt::format("{}", outcome.error()));
}

// Drops the outcome of a statement that must change exactly one row: a count
// of 1 is silent; another count is logged as "Ignoring an unexpected value {}";
// an error as "Ignored error: {}. Trace: {}" with the stack of the caller.
void sink_log_expect(const std::expected<int, db::DbError>& changed_rows);

}  // namespace vantro_core::sink_log
