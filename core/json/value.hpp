// Reading records from an already parsed JSON value (the service's answers
// and the journal entries it hands over).
//
// The value is a nlohmann::json: an object holds each key once (the last
// occurrence in the text) and is visited in ascending byte order of its keys.
// Record rules (read_record): an object is read member by member in that
// order, keys compared byte for byte, unknown keys skipped whatever their
// value; the first value that fails ends the read with its message; then the
// first required field (in field order) that was absent fails with "missing
// field `k`"; an optional field that is absent or null is none. An array is
// read element i as field i; too few elements fail with "invalid length {n},
// expected struct {T} with {m} elements", too many with "invalid length {n},
// expected fewer elements in array". Any other value fails with "invalid
// type: {found}, expected struct {T}".
//
// Kinds and their messages (no position; see core/json/error.hpp):
// integers ({expected} "i64", "i32", "u64", "u32", "u16"): a JSON integer in
// range, else "invalid value: integer `n`, expected i32" or "invalid type:
// floating point `7.0`, expected i64"; text "a string"; flag "a boolean";
// base64 bytes "a base64 encoded string" plus the lenient decoder's messages;
// Timestamp "a string" plus the date-time messages; fingerprint "a formatted
// UUID string" and "UUID parsing failed: {description}"; Resolution (a name,
// or an object whose single key is a name with the value null) "string or
// map", "invalid value: map, expected map with a single key" and "unknown
// variant `x`, expected one of `thumbnail`, `screen`, `full`, `original`";
// list "a sequence"; map by number "a map", "invalid value: expected key to
// be a number in quotes" and the number reader's positioned messages.
//
// Readers are pure functions of the value: any thread.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/codec/base64.hpp"
#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantro_core::json::value {

using Json = nlohmann::json;

// {found} of a value: "null", "boolean `true`", "integer `5`", ...
std::string describe(const Json& value);
// "invalid type: {describe(value)}, expected {expected}"
Error wrong_type(const Json& value, std::string_view expected);

[[nodiscard]] Result<std::int64_t> read_i64(const Json& value);
[[nodiscard]] Result<std::int32_t> read_i32(const Json& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const Json& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const Json& value);
[[nodiscard]] Result<std::uint16_t> read_u16(const Json& value);
[[nodiscard]] Result<double> read_f64(const Json& value);
[[nodiscard]] Result<std::string> read_string(const Json& value);
[[nodiscard]] Result<bool> read_bool(const Json& value);
// Lenient base64 (trailing "=" optional).
[[nodiscard]] Result<codec::base64::Bytes> read_base64(const Json& value, codec::base64::Alphabet alphabet);
[[nodiscard]] inline Result<codec::base64::Bytes> read_base64_standard(const Json& value) {
    return read_base64(value, codec::base64::Alphabet::Standard);
}
[[nodiscard]] inline Result<codec::base64::Bytes> read_base64_url(const Json& value) {
    return read_base64(value, codec::base64::Alphabet::UrlSafe);
}
[[nodiscard]] Result<Timestamp> read_timestamp(const Json& value);
[[nodiscard]] Result<WebContentFingerprint> read_fingerprint(const Json& value);
[[nodiscard]] Result<Resolution> read_resolution(const Json& value);
// A map key holding a signed 64-bit integer in decimal, exactly.
[[nodiscard]] Result<std::int64_t> read_numeric_key(std::string_view key);

// How a value of type T is read. Records provide `static Result<T> from_json_value(const Json&)`.
template <typename T>
struct ValueReader;

template <typename T>
concept ReadsJsonValue = requires(const Json& v) {
    { T::from_json_value(v) } -> std::same_as<Result<T>>;
};

template <ReadsJsonValue T>
struct ValueReader<T> {
    [[nodiscard]] static Result<T> read(const Json& v) { return T::from_json_value(v); }
};
#define VANTRO_JSON_VALUE_READER(type, function) \
    template <>                                  \
    struct ValueReader<type> {                   \
        [[nodiscard]] static Result<type> read(const Json& v) { return function(v); } \
    }
VANTRO_JSON_VALUE_READER(std::int64_t, read_i64);
VANTRO_JSON_VALUE_READER(std::int32_t, read_i32);
VANTRO_JSON_VALUE_READER(std::uint64_t, read_u64);
VANTRO_JSON_VALUE_READER(std::uint32_t, read_u32);
VANTRO_JSON_VALUE_READER(std::uint16_t, read_u16);
VANTRO_JSON_VALUE_READER(double, read_f64);
VANTRO_JSON_VALUE_READER(std::string, read_string);
VANTRO_JSON_VALUE_READER(bool, read_bool);
VANTRO_JSON_VALUE_READER(Timestamp, read_timestamp);
VANTRO_JSON_VALUE_READER(WebContentFingerprint, read_fingerprint);
VANTRO_JSON_VALUE_READER(Resolution, read_resolution);
#undef VANTRO_JSON_VALUE_READER

// A JSON value kept unread, null included.
template <>
struct ValueReader<Json> {
    [[nodiscard]] static Result<Json> read(const Json& v) { return v; }
};

template <typename T>
struct ValueReader<std::vector<T>> {
    [[nodiscard]] static Result<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(wrong_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = ValueReader<T>::read(element);
            if (!item) return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};

// Map by number: keys are decimal signed 64-bit integers.
template <typename T>
struct ValueReader<std::unordered_map<std::int64_t, T>> {
    [[nodiscard]] static Result<std::unordered_map<std::int64_t, T>> read(const Json& v) {
        if (!v.is_object()) return std::unexpected(wrong_type(v, "a map"));
        std::unordered_map<std::int64_t, T> out;
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto key = read_numeric_key(it.key());
            if (!key) return std::unexpected(key.error());
            auto item = ValueReader<T>::read(it.value());
            if (!item) return std::unexpected(item.error());
            out.insert_or_assign(*key, std::move(*item));
        }
        return out;
    }
};

template <typename T>
struct ValueReader<std::optional<T>> {
    [[nodiscard]] static Result<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto item = ValueReader<T>::read(v);
        if (!item) return std::unexpected(item.error());
        return std::optional<T>{std::move(*item)};
    }
};

// One field of a record: its key, whether it may be absent or null, and how
// its value is read into the caller's storage.
struct Field {
    std::string_view key;
    bool optional = false;
    std::function<Result<void>(const Json&)> read;
};

// A required field read with `read` (Result<T>(const Json&)).
template <typename T, typename F>
Field field_with(std::string_view key, T& slot, F read) {
    return Field{key, false, [&slot, read](const Json& v) -> Result<void> {
                     auto item = read(v);
                     if (!item) return std::unexpected(item.error());
                     slot = std::move(*item);
                     return {};
                 }};
}

// An optional field: absent or null gives none, else read with `read`.
template <typename T, typename F>
Field optional_field_with(std::string_view key, std::optional<T>& slot, F read) {
    return Field{key, true, [&slot, read](const Json& v) -> Result<void> {
                     if (v.is_null()) {
                         slot.reset();
                         return {};
                     }
                     auto item = read(v);
                     if (!item) return std::unexpected(item.error());
                     slot = std::move(*item);
                     return {};
                 }};
}

template <typename T>
Field field(std::string_view key, T& slot) {
    return field_with(key, slot, [](const Json& v) { return ValueReader<T>::read(v); });
}

template <typename T>
Field field(std::string_view key, std::optional<T>& slot) {
    return optional_field_with(key, slot, [](const Json& v) { return ValueReader<T>::read(v); });
}

// The object form, the array form, and the dispatch between them (see the
// header comment). `name` is the record's name in messages.
[[nodiscard]] Result<void> read_record_object(const Json::object_t& members, std::span<const Field> fields);
[[nodiscard]] Result<void> read_record_array(const Json::array_t& elements, std::string_view name, std::span<const Field> fields);
[[nodiscard]] Result<void> read_record(const Json& value, std::string_view name, std::span<const Field> fields);
[[nodiscard]] inline Result<void> read_record(const Json& value, std::string_view name, std::initializer_list<Field> fields) {
    return read_record(value, name, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace vantro_core::json::value
