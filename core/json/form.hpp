// JSON forms described once, by a table of fields: the records the program
// hands to its page (and the few the page sends it). From one table come
// both the record's writer and its description; the description is what the
// page's types are generated from (app/bridge_gen) and what a written value
// can be checked against (conforms), so the writer and the page's type
// cannot drift apart unnoticed.
//
// Value<T> says how a C++ value of type T crosses: its `type` (a Type, the
// description) and `write(const T&)`, its JSON. Given here: integers
// (number), bool, std::string, double (a number; one that is not finite is
// written as null, so its type is nullable), std::optional<T> (T or null),
// std::vector<T> (an array), std::nullptr_t (null), and the enumerations
// with stored texts (core/base/enums.hpp: the texts as literals). A record
// is a named form:
//
//   template <> struct Value<Photo> : Record<Photo, Value<Photo>> {
//       static constexpr std::string_view name = "Photo";
//       static constexpr std::string_view doc = "One photo.";  // may be empty
//       static constexpr auto fields = std::tuple{
//           field("id", &Photo::id),
//           field("takenAt", &Photo::taken_at),        // type from the member's type
//           field_as<RoleText>("role", &Photo::role),  // or from a Value-like of its own
//           tag("kind", photo_kind),                   // a fixed text
//           alternatives("type", &Photo::kind),        // a std::variant member, last
//       };
//   };
//
// The record is written as one object with the keys in table order, every
// key always present (an absent value as null). `alternatives` writes the
// tag key with the alternative's tag, then that alternative's fields: each
// alternative A of the variant has Alternative<A> with `tag` and `fields`.
// A record whose whole value is a variant has only `alternatives(key)`.
// A named alias (Alias<T, Self>: `name`, `doc`, `aliased`, `write`) names a
// type without fields, as "AuthState" names "not-auth" | "registered".
//
// Argument records (read from the page) use the same tables; a field of an
// optional member may then be absent (FieldInfo::may_be_absent) when the
// record says so (`arguments = true`), and `bind_fields` gives the table as
// core/json/value.hpp's readers take it.
//
// Everything here is pure: any thread. A description is built once, on
// first use, and never changes.
#pragma once

#include "core/base/enums.hpp"
#include "core/json/value.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace vantro_core::json::form {

using Json = nlohmann::ordered_json;

struct FormInfo;

enum class Kind : std::uint8_t {
    Number,
    String,
    Boolean,
    Null,
    Bytes,     // a raw answer (the page receives an ArrayBuffer), never inside JSON
    Literals,  // one of a fixed set of strings
    Array,     // of `element`
    Tuple,     // `size` values of `element`
    Named,     // a form (`form`)
    OneOf,     // one of `choices`
};

// What a JSON value may be.
struct Type {
    Kind kind = Kind::Null;
    bool nullable = false;                          // null is allowed as well
    std::span<const std::string_view> literals{};   // Literals
    const Type* element = nullptr;                  // Array, Tuple
    std::size_t size = 0;                           // Tuple
    const FormInfo& (*form)() = nullptr;            // Named
    std::span<const Type> choices{};                // OneOf
};

[[nodiscard]] constexpr Type nullable(Type type) {
    type.nullable = true;
    return type;
}
[[nodiscard]] constexpr Type literals(std::span<const std::string_view> texts) {
    return Type{.kind = Kind::Literals, .literals = texts};
}

struct FieldInfo {
    std::string_view key{};
    Type type{};
    bool may_be_absent = false;  // argument records only: the key may be left out
};

// One alternative of a tagged form: the tag's text and its own fields.
struct AlternativeInfo {
    std::string_view tag{};
    std::vector<FieldInfo> fields{};
};

// A named form: a record (fields), a tagged record (fields, then the tag key
// and one alternative's fields) or an alias (a type of its own).
struct FormInfo {
    std::string_view name{};
    std::string_view doc{};
    std::vector<FieldInfo> fields{};
    std::string_view tag_key{};                   // tagged only
    std::vector<AlternativeInfo> alternatives{};  // tagged only
    std::optional<Type> alias{};                  // alias only
};

template <typename T>
struct Value;

template <typename T>
inline constexpr Type type_of = Value<T>::type;

template <typename T>
[[nodiscard]] Json write(const T& value) {
    return Value<T>::write(value);
}

// Whether `value` is of `type` as a writer of it writes it: every key of a
// record present, in order, and no other. Empty when it is; else where and
// how it is not ("$[2].captureTime: expected string or null, found 5").
[[nodiscard]] std::optional<std::string> conforms(const Json& value, const Type& type);

// The type's forms and those they refer to, each once, in the order met.
void collect_forms(const Type& type, std::vector<const FormInfo*>& forms);

// ---- Values

template <typename T>
    requires(std::integral<T> && !std::same_as<T, bool>)
struct Value<T> {
    static constexpr Type type{.kind = Kind::Number};
    static Json write(T value) { return Json(value); }
};

template <>
struct Value<bool> {
    static constexpr Type type{.kind = Kind::Boolean};
    static Json write(bool value) { return Json(value); }
};

template <>
struct Value<std::string> {
    static constexpr Type type{.kind = Kind::String};
    static Json write(const std::string& value) { return Json(value); }
};

// A number that is not finite has no JSON form: null.
template <>
struct Value<double> {
    static constexpr Type type{.kind = Kind::Number, .nullable = true};
    static Json write(double value);
};

template <>
struct Value<std::nullptr_t> {
    static constexpr Type type{.kind = Kind::Null};
    static Json write(std::nullptr_t) { return Json(nullptr); }
};

// A raw answer's bytes; described only (raw answers are not JSON).
struct RawBytes {};
template <>
struct Value<RawBytes> {
    static constexpr Type type{.kind = Kind::Bytes};
};

template <typename T>
struct Value<std::optional<T>> {
    static constexpr Type type = nullable(Value<T>::type);
    static Json write(const std::optional<T>& value) { return value ? Value<T>::write(*value) : Json(nullptr); }
};

template <typename T>
struct Value<std::vector<T>> {
    static constexpr Type type{.kind = Kind::Array, .element = &Value<T>::type};
    static Json write(const std::vector<T>& values) {
        Json out = Json::array();
        for (const T& each : values) out.push_back(Value<T>::write(each));
        return out;
    }
};

// One of the alternatives, written as that alternative is.
template <typename... A>
struct Value<std::variant<A...>> {
    static constexpr std::array<Type, sizeof...(A)> choices{Value<A>::type...};
    static constexpr Type type{.kind = Kind::OneOf, .choices = choices};
    static Json write(const std::variant<A...>& value) {
        return std::visit([](const auto& each) { return Value<std::decay_t<decltype(each)>>::write(each); }, value);
    }
};

template <typename E>
    requires std::is_enum_v<E> && requires { EnumTexts<E>::texts; }
struct Value<E> {
    static constexpr Type type = literals(EnumTexts<E>::texts);
    static Json write(E value) { return Json(std::string(to_text(value))); }
};

// ---- Tables

template <typename C, typename M, typename V = Value<M>>
struct Field {
    std::string_view key;
    M C::*member;

    void write(Json& out, const C& record) const { out[std::string(key)] = V::write(record.*member); }
    void describe(FormInfo& form, bool arguments) const {
        constexpr bool optional_member = requires(M m) { m.has_value(); };
        form.fields.push_back(FieldInfo{key, V::type, arguments && optional_member});
    }
    template <typename Fields>
    void bind(C& record, Fields& into) const {
        into.push_back(value::field(key, record.*member));
    }
};

template <typename C, typename M>
[[nodiscard]] constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member};
}
template <typename V, typename C, typename M>
[[nodiscard]] constexpr Field<C, M, V> field_as(std::string_view key, M C::*member) {
    return {key, member};
}

// A key that always holds the same text.
struct Tag {
    std::string_view key;
    const std::string_view* text;

    template <typename C>
    void write(Json& out, const C&) const {
        out[std::string(key)] = std::string(*text);
    }
    void describe(FormInfo& form, bool) const {
        form.fields.push_back(FieldInfo{key, literals(std::span<const std::string_view>(text, 1)), false});
    }
    template <typename C, typename Fields>
    void bind(C&, Fields&) const {}
};
[[nodiscard]] constexpr Tag tag(std::string_view key, const std::string_view& text) { return {key, &text}; }

// One alternative of a variant: `tag` and `fields` (a tuple of Field).
template <typename A>
struct Alternative;

template <typename A>
void write_fields(Json& out, const A& value) {
    std::apply([&](const auto&... each) { (each.write(out, value), ...); }, Alternative<A>::fields);
}

template <typename A>
AlternativeInfo describe_alternative() {
    FormInfo scratch;
    std::apply([&](const auto&... each) { (each.describe(scratch, false), ...); }, Alternative<A>::fields);
    return AlternativeInfo{Alternative<A>::tag, std::move(scratch.fields)};
}

template <typename Variant>
struct AlternativesOf;
template <typename... A>
struct AlternativesOf<std::variant<A...>> {
    static void describe(FormInfo& form) { (form.alternatives.push_back(describe_alternative<A>()), ...); }
};

// The variant member `member` (or, without one, the record itself): its tag
// under `key`, then the alternative's fields. Last in its table.
template <typename C, typename M>
struct Alternatives {
    std::string_view key;
    M C::*member = nullptr;

    void write(Json& out, const C& record) const {
        const auto& variant = [&]() -> const M& {
            if constexpr (std::is_same_v<C, M>) {
                return record;
            } else {
                return record.*member;
            }
        }();
        std::visit(
            [&](const auto& alternative) {
                using A = std::decay_t<decltype(alternative)>;
                out[std::string(key)] = std::string(Alternative<A>::tag);
                write_fields(out, alternative);
            },
            variant);
    }
    void describe(FormInfo& form, bool) const {
        form.tag_key = key;
        AlternativesOf<M>::describe(form);
    }
    template <typename Fields>
    void bind(C&, Fields&) const {}
};

template <typename C, typename M>
[[nodiscard]] constexpr Alternatives<C, M> alternatives(std::string_view key, M C::*member) {
    return {key, member};
}
// The record is itself the variant.
template <typename C>
[[nodiscard]] constexpr Alternatives<C, C> alternatives(std::string_view key) {
    return {key, nullptr};
}

// The base of a record's Value (see the top). `Self` has `name`, `doc` and
// `fields`; `arguments` (default false) marks a record the page sends.
template <typename T, typename Self>
struct Record {
    static const FormInfo& info() {
        static const FormInfo made = [] {
            FormInfo form{.name = Self::name, .doc = Self::doc};
            constexpr bool arguments = [] {
                if constexpr (requires { Self::arguments; }) return bool{Self::arguments};
                else return false;
            }();
            std::apply([&](const auto&... each) { (each.describe(form, arguments), ...); }, Self::fields);
            return form;
        }();
        return made;
    }
    static constexpr Type type{.kind = Kind::Named, .form = &info};

    static Json write(const T& value) {
        Json out = Json::object();
        std::apply([&](const auto&... each) { (each.write(out, value), ...); }, Self::fields);
        return out;
    }

    // The fields bound to `record`'s members, as core/json/value.hpp reads
    // them (fields of other kinds are not read).
    static std::vector<value::Field> bind_fields(T& record) {
        std::vector<value::Field> out;
        std::apply([&](const auto&... each) { (each.bind(record, out), ...); }, Self::fields);
        return out;
    }
};

// The base of an alias's Value: `Self` has `name`, `doc`, `aliased` (a Type)
// and `write`.
template <typename Self>
struct Alias {
    static const FormInfo& info() {
        static const FormInfo made{.name = Self::name, .doc = Self::doc, .alias = Self::aliased};
        return made;
    }
    static constexpr Type type{.kind = Kind::Named, .form = &info};
};

}  // namespace vantro_core::json::form
