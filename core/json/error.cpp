/*
 * Builds the messages of the JSON readers from fixed wordings. A reader names what it found with
 * one of the `unexpected` functions and passes that text, with what it expected, to a function
 * such as invalid_type. The errors built here carry no position, so text() gives the bare message
 * unless a line is filled in afterwards.
 */
#include "core/json/error.hpp"

#include "core/json/write.hpp"

#include <fmt/format.h>

namespace vantro_core::json {

std::string Error::text() const {
    // Lines count from 1, so 0 is free to mean that there is no position; the column is then
    // ignored.
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

namespace unexpected {
std::string null() { return "null"; }
std::string boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string integer(std::int64_t value) { return fmt::format("integer `{}`", value); }
// Worded like the signed form, but kept apart so that values above the signed 64-bit range print
// correctly.
std::string unsigned_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string floating(double value) { return fmt::format("floating point `{}`", format_f64(value)); }
std::string string(std::string_view value) { return "string " + debug_quoted(value); }
std::string sequence() { return "sequence"; }
std::string map() { return "map"; }
}  // namespace unexpected

Error invalid_type(std::string_view found, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", found, expected)};
}

Error invalid_value(std::string_view found, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", found, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }

Error duplicate_field(std::string_view key) { return Error{fmt::format("duplicate field `{}`", key)}; }

// The wording depends on how many names there are: with a, b and c it ends in "expected one of
// `a`, `b`, `c`", without an "or".
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
    std::string out = fmt::format("unknown variant `{}`, ", name);
    if (expected.empty()) {
        out += "there are no variants";
    } else if (expected.size() == 1) {
        out += fmt::format("expected `{}`", expected[0]);
    } else if (expected.size() == 2) {
        out += fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
    } else {
        out += "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) out += ", ";
            out += fmt::format("`{}`", expected[i]);
        }
    }
    return Error{out};
}

Error custom(std::string message) { return Error{std::move(message)}; }

// Only a count of 1 takes the singular; 0 gives "0 elements".
std::string struct_with_elements(std::string_view name, std::size_t count) {
    return fmt::format("struct {} with {} {}", name, count, count == 1 ? "element" : "elements");
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
        // below. As unsigned values they reach push_back, so UTF-8 text comes through unchanged.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out += "\"";
    return out;
}

}  // namespace vantro_core::json
