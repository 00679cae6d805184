// Timestamp: a moment in UTC.
//
// Stored as whole seconds since the Unix epoch plus nanoseconds (0..999,999,999),
// so that RFC 3339 texts with 9 fraction digits read back exactly. In SQL a
// timestamp is INTEGER epoch milliseconds; in JSON it is RFC 3339 text.
#pragma once

#include <compare>
#include <cstdint>

namespace vantro_core {

struct Timestamp {
    std::int64_t seconds = 0;   // since 1970-01-01T00:00:00Z, may be negative
    std::uint32_t nanos = 0;    // always below 1,000,000,000

    static constexpr Timestamp from_millis(std::int64_t millis) {
        std::int64_t s = millis / 1000;
        std::int64_t rem = millis % 1000;
        if (rem < 0) {
            rem += 1000;
            s -= 1;
        }
        return Timestamp{s, static_cast<std::uint32_t>(rem * 1'000'000)};
    }

    // Milliseconds since the epoch, rounded toward minus infinity.
    constexpr std::int64_t millis() const { return seconds * 1000 + nanos / 1'000'000; }

    friend constexpr auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

}  // namespace vantro_core
