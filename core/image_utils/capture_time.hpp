// The moment of capture that a photo's EXIF block records.
#pragma once

#include "core/base/timestamp.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace vantro_core::image_utils {

// A wall-clock date and time (proleptic Gregorian, whole seconds) and, when
// the block states one, its UTC offset in seconds east of UTC
// (-86,400 < offset < 86,400).
struct CaptureReading {
    std::int32_t year = 0;
    std::uint32_t month = 1;
    std::uint32_t day = 1;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::optional<std::int32_t> offset_seconds;
    friend bool operator==(const CaptureReading&, const CaptureReading&) = default;
};

// The first of DateTimeOriginal, DateTimeDigitized, DateTime found in the
// primary image, else in the thumbnail image; that field alone decides (an
// invalid value gives none). Its paired OffsetTime* field gives the offset
// when it reads as one. Never fails: any problem gives none.
[[nodiscard]] std::optional<CaptureReading> exif_capture_datetime(std::span<const std::uint8_t> image_bytes);

// The capture reading as an instant (whole seconds). Without an offset the
// computer's local time-zone rules apply: a repeated wall-clock time takes the
// earlier instant; a skipped one takes the offset in force 24 hours earlier.
// Re-reads the time-zone setting (tzset) on each call. Any thread.
[[nodiscard]] std::optional<Timestamp> capture_time_utc(std::span<const std::uint8_t> image_bytes);

}  // namespace vantro_core::image_utils
