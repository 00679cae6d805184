// Readers of the answer headers that the client interprets itself: the wait of
// a throttled answer (`retry-after`) and the charset of an error body
// (`Content-Type`). Both take the header's value as the HTTP layer hands it
// over (surrounding blanks already removed) and never fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro_core::client {

// The wait when the service throttles without naming a usable delay.
inline constexpr std::uint64_t default_throttle_wait_seconds = 30;

// The longest wait the client hands on, however long the service asks for: it
// keeps "now + wait" far inside the monotonic clock's range.
inline constexpr std::chrono::seconds max_throttle_wait = std::chrono::hours(24 * 365);

// Seconds to wait after a 429 answer whose first `retry-after` value is given:
// the value must consist of tab or visible ASCII bytes and be a whole decimal
// number, an optional single "+" then digits, at most 2^64 - 1. Anything else
// (a date, a sign "-", a fraction, a blank, an empty value) and a missing
// header give 30.
std::uint64_t retry_after_wait_seconds(std::optional<std::string_view> value);

// The `charset` parameter of a Content-Type value, when the value is tab or
// visible ASCII and parses as a media type ("type/subtype" then ";name=value"
// parameters, values as tokens or quoted strings); nothing otherwise.
[[nodiscard]] std::optional<std::string> charset_of_content_type(std::string_view value);

}  // namespace vantro_core::client
