/*
 * Converts SQL values to and from the program's timestamps, fixed-length byte types and
 * enumerations. The blob and enumeration readers check the storage class first, then the length or
 * content, and return a ConversionError at the first mismatch. The SqlBind and SqlRead templates
 * of the header call into these functions. The calendar limits are computed from the day count at
 * compile time.
 */
#include "core/db/sqlite/sql_value.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vantro_core::db {
namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years start in March here, which puts the leap day last. 1970-01-01 becomes day 306 of year
    // 1969: era 4, yoe 369, doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
    y -= m <= 2 ? 1 : 0;
    // Rounds down for negative years too, which keeps yoe within 0..399: year -1 gives era -1 and
    // yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The range of times the program can represent as a calendar date.
constexpr std::int64_t min_millis = days_from_civil(-262143, 1, 1) * 86'400'000;
// The last millisecond of the last day: (95026236 + 1) * 86'400'000 - 1 is 8210266876799999.
constexpr std::int64_t max_millis = (days_from_civil(262142, 12, 31) + 1) * 86'400'000 - 1;

template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::uint8_t, N>, ConversionError> fixed_blob(const ValueRef& v, std::string_view message) {
    if (v.type != ValueType::Blob) return std::unexpected(invalid_type(v.type));
    // Must come before the copy, which writes the whole blob into an array of exactly N bytes.
    if (v.blob.size() != N) {
        return std::unexpected(ConversionError{ConversionKind::Invalid, fmt::format(fmt::runtime(message), v.blob.size())});
    }
    std::array<std::uint8_t, N> out{};
    std::copy(v.blob.begin(), v.blob.end(), out.begin());
    return out;
}

}  // namespace

std::int64_t timestamp_to_sql_millis(const Timestamp& time) { return time.millis(); }

[[nodiscard]] std::expected<Timestamp, ConversionError> timestamp_from_sql_millis(std::int64_t millis) {
    if (millis < min_millis || millis > max_millis) {
        return std::unexpected(
            ConversionError{ConversionKind::OutOfRange, fmt::format("timestamp {} ms is out of range", millis)});
    }
    return Timestamp::from_millis(millis);
}

std::expected<WebContentFingerprint, ConversionError> SqlRead<WebContentFingerprint>::read(const ValueRef& v) {
    auto bytes = fixed_blob<16>(v, "uuid blob must be 16 bytes, got {}");
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return WebContentFingerprint{*bytes};
}

std::expected<Checksum, ConversionError> SqlRead<Checksum>::read(const ValueRef& v) {
    auto bytes = fixed_blob<32>(v, "checksum blob must be 32 bytes, got {}");
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return Checksum{*bytes};
}

std::expected<crypto::AlbumSecret, ConversionError> SqlRead<crypto::AlbumSecret>::read(const ValueRef& v) {
    auto bytes = fixed_blob<32>(v, "album secret must be 32 bytes, got {}");
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return crypto::AlbumSecret{*bytes};
}

// SqlRead casts the returned position straight to the enumeration, so `texts` has to follow the
// order of the enumerators' values, counted from 0.
[[nodiscard]] std::expected<std::size_t, ConversionError> enum_index_from_sql(const ValueRef& v,
                                                                std::span<const std::string_view> texts) {
    if (v.type != ValueType::Text) return std::unexpected(invalid_type(v.type));
    if (auto bad = invalid_utf8_offset(v.text)) {
        return std::unexpected(
            ConversionError{ConversionKind::Invalid, fmt::format("invalid utf-8 sequence from index {}", *bad)});
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (texts[i] == v.text) return i;
    }
    return std::unexpected(ConversionError{ConversionKind::Invalid, std::string(unknown_enum_text_message)});
}

// Copies the text, so the value does not depend on the storage behind to_text.
SqlValue to_sql_value(AlbumMode mode) { return std::string(to_text(mode)); }

[[nodiscard]] std::expected<void, DbError> bind_text_and_status_params(Statement& statement, std::string path,
                                                         FileResolutionStatus status) {
    return statement.bind_all(path, status);
}

[[nodiscard]] std::expected<void, DbError> bind_text_and_time_params(Statement& statement, std::string path, Timestamp time) {
    return statement.bind_all(path, time);
}

}  // namespace vantro_core::db
