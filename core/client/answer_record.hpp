// The three reading operations that every answer record of the service has
// (from_json_value, from_json_object, from_json_array), written once.
//
// A record describes its fields with `fields_of(record)`: an array of
// json::value::Field bound to the record's members, in field order. The
// reading rules and messages are those of core/json/value.hpp.
#pragma once

#include "core/json/value.hpp"

#include <span>
#include <string_view>

namespace vantro_core::client::answer {

using Json = json::value::Json;

template <typename T, typename FieldsOf>
[[nodiscard]] json::Result<T> from_value(const Json& value, std::string_view name, FieldsOf fields_of) {
    T record{};
    const auto fields = fields_of(record);
    auto done = json::value::read_record(value, name, std::span<const json::value::Field>(fields));
    if (!done) return std::unexpected(done.error());
    return record;
}

template <typename T, typename FieldsOf>
[[nodiscard]] json::Result<T> from_object(const Json::object_t& members, FieldsOf fields_of) {
    T record{};
    const auto fields = fields_of(record);
    auto done = json::value::read_record_object(members, std::span<const json::value::Field>(fields));
    if (!done) return std::unexpected(done.error());
    return record;
}

template <typename T, typename FieldsOf>
[[nodiscard]] json::Result<T> from_array(const Json::array_t& elements, std::string_view name, FieldsOf fields_of) {
    T record{};
    const auto fields = fields_of(record);
    auto done = json::value::read_record_array(elements, name, std::span<const json::value::Field>(fields));
    if (!done) return std::unexpected(done.error());
    return record;
}

}  // namespace vantro_core::client::answer

// Defines the three operations of record T in its namespace, with
// `fields_of(T&)` visible there. Used in .cpp files only.
#define VANTRO_ANSWER_RECORD(T)                                                                              \
    ::vantro_core::json::Result<T> T::from_json_value(const ::vantro_core::client::answer::Json& value) {   \
        return ::vantro_core::client::answer::from_value<T>(value, #T, [](T& r) { return fields_of(r); });  \
    }                                                                                                        \
    ::vantro_core::json::Result<T> T::from_json_object(                                                      \
        const ::vantro_core::client::answer::Json::object_t& members) {                                     \
        return ::vantro_core::client::answer::from_object<T>(members, [](T& r) { return fields_of(r); });   \
    }                                                                                                        \
    ::vantro_core::json::Result<T> T::from_json_array(                                                       \
        const ::vantro_core::client::answer::Json::array_t& elements) {                                     \
        return ::vantro_core::client::answer::from_array<T>(elements, #T, [](T& r) { return fields_of(r); }); \
    }
