/*
 * Compares a JSON value with a type description by recursive descent and returns the first
 * difference as a sentence, or nothing when they agree. The check dispatches on the type's kind;
 * named forms lead to a walk over an object's keys, which leads back to the check for each value,
 * with `where` growing into a path on the way down. A second, independent walk gathers the named
 * forms that a type can reach. Neither walk keeps state between calls.
 */
#include "core/json/form.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace vantro_core::json::form {

namespace {

std::string kind_text(const Type& type);

std::string literal_list(std::span<const std::string_view> texts) {
    std::string out;
    for (std::string_view text : texts) {
        if (!out.empty()) out += " | ";
        out += fmt::format("\"{}\"", text);
    }
    return out;
}

// A named form contributes just its name and is not opened, so a form that refers to itself cannot
// make this recurse without end. The Null kind is kept from reading "null or null".
std::string kind_text(const Type& type) {
    std::string text;
    switch (type.kind) {
        case Kind::Number: text = "number"; break;
        case Kind::String: text = "string"; break;
        case Kind::Boolean: text = "boolean"; break;
        case Kind::Null: text = "null"; break;
        case Kind::Bytes: text = "bytes"; break;
        case Kind::Literals: text = literal_list(type.literals); break;
        case Kind::Array: text = "array"; break;
        case Kind::Tuple: text = fmt::format("array of {}", type.size); break;
        case Kind::Named: text = std::string(type.form().name); break;
        case Kind::OneOf:
            for (const Type& choice : type.choices) {
                if (!text.empty()) text += " or ";
                text += kind_text(choice);
            }
            break;
    }
    return type.nullable && type.kind != Kind::Null ? text + " or null" : text;
}

std::string found_text(const Json& value) {
    if (value.is_object()) return "an object";
    if (value.is_array()) return fmt::format("an array of {}", value.size());
    return value.dump();
}

// The result is never empty. It has the optional type so that check can return it directly, where
// a filled optional means failure.
std::optional<std::string> mismatch(std::string_view where, const Type& type, const Json& value) {
    return fmt::format("{}: expected {}, found {}", where, kind_text(type), found_text(value));
}

std::optional<std::string> check(const Json& value, const Type& type, const std::string& where);

// The object's keys against the fields, in order, then each value.
std::optional<std::string> check_keys(const Json& object, std::span<const FieldInfo> fields, std::size_t& at,
                                      const std::string& where) {
    // `at` is the position of the next unread key and belongs to the caller, so a tagged record
    // can continue with its alternative's fields where the common ones stopped. Order is compared
    // because ordered_json keeps keys as they were inserted.
    for (const FieldInfo& field : fields) {
        auto it = std::next(object.begin(), static_cast<std::ptrdiff_t>(std::min(at, object.size())));
        // An optional key that is present but out of place is still an error: contains finds it,
        // so the field is not passed over as absent.
        if (it == object.end() || it.key() != field.key) {
            // An argument record's optional key may be left out.
            if (field.may_be_absent && !object.contains(field.key)) continue;
            return fmt::format("{}: expected the key `{}` next, found {}", where, field.key,
                               it == object.end() ? std::string("the end") : fmt::format("`{}`", it.key()));
        }
        if (auto wrong = check(it.value(), field.type, where + "." + std::string(field.key))) return wrong;
        ++at;
    }
    return std::nullopt;
}

// For the field `id`, the tag key `type` and an alternative with the field `size`, the object
// {"id":1,"type":"x","size":2} moves `at` from 0 to 1, 2 and 3. That equals the object's size, so
// no key is left over.
std::optional<std::string> check_form(const Json& value, const FormInfo& form, const std::string& where) {
    if (form.alias) return check(value, *form.alias, where);
    if (!value.is_object()) return fmt::format("{}: expected {}, found {}", where, form.name, found_text(value));
    std::size_t at = 0;
    if (auto wrong = check_keys(value, form.fields, at, where)) return wrong;
    if (!form.tag_key.empty()) {
        auto it = std::next(value.begin(), static_cast<std::ptrdiff_t>(std::min(at, value.size())));
        if (it == value.end() || it.key() != form.tag_key || !it.value().is_string()) {
            return fmt::format("{}: expected the tag `{}` next", where, form.tag_key);
        }
        const auto& tag = it.value().get_ref<const std::string&>();
        auto alternative = std::ranges::find(form.alternatives, tag, &AlternativeInfo::tag);
        if (alternative == form.alternatives.end()) {
            return fmt::format("{}.{}: \"{}\" is no alternative of {}", where, form.tag_key, tag, form.name);
        }
        ++at;
        if (auto wrong = check_keys(value, alternative->fields, at, where)) return wrong;
    }
    if (at != value.size()) {
        auto extra = std::next(value.begin(), static_cast<std::ptrdiff_t>(at));
        return fmt::format("{}: the key `{}` is not in {}", where, extra.key(), form.name);
    }
    return std::nullopt;
}

std::optional<std::string> check(const Json& value, const Type& type, const std::string& where) {
    // Null is settled before the switch, so a nullable record, array or choice accepts it without
    // its own rule being tried.
    if (value.is_null() && (type.nullable || type.kind == Kind::Null)) return std::nullopt;
    switch (type.kind) {
        case Kind::Number:
            if (value.is_number()) return std::nullopt;
            return mismatch(where, type, value);
        case Kind::String:
            if (value.is_string()) return std::nullopt;
            return mismatch(where, type, value);
        case Kind::Boolean:
            if (value.is_boolean()) return std::nullopt;
            return mismatch(where, type, value);
        // A null that the type allows has already returned, so nothing that arrives here can
        // match; Bytes has no JSON form.
        case Kind::Null:
        case Kind::Bytes: return mismatch(where, type, value);
        case Kind::Literals:
            if (value.is_string() &&
                std::ranges::find(type.literals, value.get_ref<const std::string&>()) != type.literals.end()) {
                return std::nullopt;
            }
            return mismatch(where, type, value);
        case Kind::Array:
        case Kind::Tuple: {
            if (!value.is_array() || (type.kind == Kind::Tuple && value.size() != type.size)) {
                return mismatch(where, type, value);
            }
            for (std::size_t i = 0; i < value.size(); ++i) {
                if (auto wrong = check(value[i], *type.element, fmt::format("{}[{}]", where, i))) return wrong;
            }
            return std::nullopt;
        }
        case Kind::Named: return check_form(value, type.form(), where);
        // The first choice that fits wins. The reasons the others failed are dropped, and the
        // mismatch names the whole list of choices instead.
        case Kind::OneOf:
            for (const Type& choice : type.choices) {
                if (!check(value, choice, where)) return std::nullopt;
            }
            return mismatch(where, type, value);
    }
    return mismatch(where, type, value);
}

void collect(const Type& type, std::vector<const FormInfo*>& forms) {
    if (type.element != nullptr) collect(*type.element, forms);
    for (const Type& choice : type.choices) collect(choice, forms);
    if (type.kind != Kind::Named) return;
    const FormInfo& form = type.form();
    // Forms are told apart by address, which works because a form's function returns a reference
    // to one static object. The form is pushed before its fields are visited; otherwise a form
    // that contains itself would recurse forever.
    if (std::ranges::find(forms, &form) != forms.end()) return;
    forms.push_back(&form);
    if (form.alias) collect(*form.alias, forms);
    for (const FieldInfo& field : form.fields) collect(field.type, forms);
    for (const AlternativeInfo& alternative : form.alternatives) {
        for (const FieldInfo& field : alternative.fields) collect(field.type, forms);
    }
}

}  // namespace

// JSON has no spelling for NaN or the infinities.
Json Value<double>::write(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The path starts at `$`, so the third element's key `id` is reported as `$[2].id`.
std::optional<std::string> conforms(const Json& value, const Type& type) { return check(value, type, "$"); }

void collect_forms(const Type& type, std::vector<const FormInfo*>& forms) { collect(type, forms); }

}  // namespace vantro_core::json::form
