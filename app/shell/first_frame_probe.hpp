// Benchmarks only: the switch that makes the main window tell when it first
// showed what a benchmark waits for, as one line on standard output,
// "first frame <CLOCK_MONOTONIC microseconds>".
//
//   VANTRO_TEST_FIRST_FRAME=1           the first frame painted after the page
//                                       finished loading;
//   VANTRO_TEST_FIRST_FRAME=<selector>  the first frame painted after the page
//                                       holds VANTRO_TEST_FIRST_FRAME_COUNT
//                                       (1 unless set) elements matching the
//                                       CSS selector (e.g. the home screen
//                                       with its albums listed).
//
// Unset or empty, the program has no probe at all: no script, no handler.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace app_lib::shell {

inline constexpr const char* first_frame_variable = "VANTRO_TEST_FIRST_FRAME";
inline constexpr const char* first_frame_count_variable = "VANTRO_TEST_FIRST_FRAME_COUNT";

struct FirstFrameProbe {
    // Empty: the page's load is what is waited for.
    std::string selector;
    std::size_t count = 1;

    friend bool operator==(const FirstFrameProbe&, const FirstFrameProbe&) = default;
};

// The probe for the two variables' values (null: unset); none when the first
// is unset or empty; an error for a count that is not a positive whole number
// (the probe then stays off, so a benchmark fails rather than times another
// moment).
[[nodiscard]] std::expected<std::optional<FirstFrameProbe>, std::string> first_frame_probe_from(const char* value,
                                                                                              const char* count_value);

// The page-side script of a selector probe: watches the document until the
// count is reached, then posts "" to the script message handler `handler`
// (or the error text when the selector cannot be used).
[[nodiscard]] std::string first_frame_wait_script(const FirstFrameProbe& probe, const char* handler);

}  // namespace app_lib::shell
