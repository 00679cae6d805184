/*
 * Converts nodes of a parsed JSON tree into typed values, or into an error that says what was
 * found and what was expected. The scalar readers test the node's type before they touch its
 * content, and text formats then pass through their codec, whose failure is wrapped as a custom
 * error. Records go through read_record, which picks the object or array form and lets each
 * field's callback store its own value. The first failure ends a read, and fields stored before it
 * keep their new values.
 */
#include "core/json/value.hpp"

#include "core/codec/rfc3339.hpp"
#include "core/codec/uuid.hpp"
#include "core/json/strict.hpp"

#include <fmt/format.h>

#include <limits>

namespace vantro_core::json::value {

// Covers the node types without a default, so the last return serves only a value outside the
// enumeration.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return unexpected::null();
        case Json::value_t::boolean: return unexpected::boolean(value.get<bool>());
        case Json::value_t::number_integer: return unexpected::integer(value.get<std::int64_t>());
        // Kept apart from the signed case: 18446744073709551615 read as a signed integer would be
        // described as -1.
        case Json::value_t::number_unsigned: return unexpected::unsigned_integer(value.get<std::uint64_t>());
        case Json::value_t::number_float: return unexpected::floating(value.get<double>());
        case Json::value_t::string: return unexpected::string(value.get_ref<const std::string&>());
        case Json::value_t::array: return unexpected::sequence();
        case Json::value_t::object: return unexpected::map();
        case Json::value_t::binary: return "byte array";
    }
    return unexpected::null();
}

Error wrong_type(const Json& value, std::string_view expected) { return invalid_type(describe(value), expected); }

namespace {

// The range is checked in 64 bits before the cast, which would otherwise cut the number silently:
// 65536 would become 0 as a u16. Floating point is refused even when whole.
template <typename T>
[[nodiscard]] Result<T> integer(const Json& v, std::string_view name) {
    // Must come first, because is_number_integer() is also true for unsigned nodes, and reading
    // 2^63 as signed would turn it negative.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
            return std::unexpected(invalid_value(unexpected::unsigned_integer(n), name));
        }
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // For an unsigned T the minimum is 0, so -1 fails the first test. The n > 0 guard keeps
        // negatives out of the unsigned comparison, where -5 would look huge and be refused even
        // for i32.
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
            return std::unexpected(invalid_value(unexpected::integer(n), name));
        }
        return static_cast<T>(n);
    }
    return std::unexpected(wrong_type(v, name));
}

}  // namespace

[[nodiscard]] Result<std::int64_t> read_i64(const Json& v) { return integer<std::int64_t>(v, "i64"); }
[[nodiscard]] Result<std::int32_t> read_i32(const Json& v) { return integer<std::int32_t>(v, "i32"); }
[[nodiscard]] Result<std::uint64_t> read_u64(const Json& v) { return integer<std::uint64_t>(v, "u64"); }
[[nodiscard]] Result<std::uint32_t> read_u32(const Json& v) { return integer<std::uint32_t>(v, "u32"); }
[[nodiscard]] Result<std::uint16_t> read_u16(const Json& v) { return integer<std::uint16_t>(v, "u16"); }

// Integer nodes pass as well, so 12 gives 12.0; beyond 2^53 an integer may be rounded.
[[nodiscard]] Result<double> read_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(wrong_type(v, "f64"));
    return v.get<double>();
}

[[nodiscard]] Result<std::string> read_string(const Json& v) {
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
    return v.get<std::string>();
}

[[nodiscard]] Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(wrong_type(v, "a boolean"));
    return v.get<bool>();
}

[[nodiscard]] Result<codec::base64::Bytes> read_base64(const Json& v, codec::base64::Alphabet alphabet) {
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a base64 encoded string"));
    auto bytes = codec::base64::decode_lenient(v.get_ref<const std::string&>(), alphabet);
    if (!bytes) return std::unexpected(custom(bytes.error().message()));
    return std::move(*bytes);
}

[[nodiscard]] Result<Timestamp> read_timestamp(const Json& v) {
    // The type test has to precede get_ref, which throws when the node is not a string.
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a string"));
    auto time = codec::rfc3339::parse(v.get_ref<const std::string&>());
    if (!time) return std::unexpected(custom(std::string(codec::rfc3339::message(time.error()))));
    return *time;
}

[[nodiscard]] Result<WebContentFingerprint> read_fingerprint(const Json& v) {
    if (!v.is_string()) return std::unexpected(wrong_type(v, "a formatted UUID string"));
    auto parsed = codec::uuid::parse(v.get_ref<const std::string&>());
    if (!parsed) return std::unexpected(custom("UUID parsing failed: " + parsed.error().description));
    return *parsed;
}

[[nodiscard]] Result<Resolution> read_resolution(const Json& v) {
    static constexpr auto& names = EnumTexts<Resolution>::texts;
    // Shared by both forms, so a bad name gives the same message whether it stands alone or as a
    // key.
    auto by_name = [](const std::string& name) -> Result<Resolution> {
        if (auto r = from_text<Resolution>(name)) return *r;
        return std::unexpected(unknown_variant(name, std::span<const std::string_view>(names)));
    };
    if (v.is_string()) return by_name(v.get_ref<const std::string&>());
    if (v.is_object()) {
        // Also guards the next line: with an empty object, begin() would have no member to refer
        // to.
        if (v.size() != 1) return std::unexpected(invalid_value(unexpected::map(), "map with a single key"));
        const auto& [name, unit] = *v.get_ref<const Json::object_t&>().begin();
        // The name is judged before its value, so {"x":1} reports the unknown variant and not the
        // wrong type.
        auto r = by_name(name);
        if (!r) return r;
        if (!unit.is_null()) return std::unexpected(wrong_type(unit, "unit"));
        return r;
    }
    return std::unexpected(wrong_type(v, "string or map"));
}

[[nodiscard]] Result<std::int64_t> read_numeric_key(std::string_view key) {
    const Error not_a_number{"invalid value: expected key to be a number in quotes"};
    // Emptiness is tested before front(), which needs a first byte. Keys such as "+5" and " 5"
    // stop here.
    if (key.empty() || !(key.front() == '-' || (key.front() >= '0' && key.front() <= '9'))) {
        return std::unexpected(not_a_number);
    }
    strict::Reader reader(key);
    auto n = reader.read_i64();
    // The number reader's own error is passed on unchanged.
    if (!n) return n;
    // The number must fill the key to its end. Testing the last byte refuses "12 ", where nothing
    // but whitespace is left over.
    if (reader.peek_whitespace() || key.back() == ' ' || key.back() == '\t' || key.back() == '\n' ||
        key.back() == '\r') {
        return std::unexpected(not_a_number);
    }
    return n;
}

// Walks the members rather than the fields, so with several bad values the first in member order
// is reported. If two fields shared a key, the break would leave the second unseen.
[[nodiscard]] Result<void> read_record_object(const Json::object_t& members, std::span<const Field> fields) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : members) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].key != key) continue;
            if (auto r = fields[i].read(member); !r) return r;
            seen[i] = true;
            break;
        }
    }
    // Runs after all members are read, so a bad value is reported ahead of a missing field.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && !fields[i].optional) return std::unexpected(missing_field(fields[i].key));
    }
    return {};
}

[[nodiscard]] Result<void> read_record_array(const Json::array_t& elements, std::string_view name, std::span<const Field> fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Optional fields need their element too: [1] for a record of two fields fails with length
        // 1. Elements before the gap are read first, so a wrong type among them wins over the
        // length.
        if (i >= elements.size()) {
            return std::unexpected(invalid_length(elements.size(), struct_with_elements(name, fields.size())));
        }
        if (auto r = fields[i].read(elements[i]); !r) return r;
    }
    // Surplus elements are noticed only after every field has been read.
    if (elements.size() > fields.size()) {
        return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
    }
    return {};
}

// The order of fields assigns array elements and decides which missing field is named; the object
// form doesn't use name.
[[nodiscard]] Result<void> read_record(const Json& value, std::string_view name, std::span<const Field> fields) {
    if (value.is_object()) return read_record_object(value.get_ref<const Json::object_t&>(), fields);
    if (value.is_array()) return read_record_array(value.get_ref<const Json::array_t&>(), name, fields);
    return std::unexpected(wrong_type(value, fmt::format("struct {}", name)));
}

}  // namespace vantro_core::json::value
