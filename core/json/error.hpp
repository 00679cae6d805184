// The error of every JSON reader of the program, and the fixed texts of its
// messages.
//
// A message may carry a position in the text it was read from ("... at line
// 2 column 7"): readers of JSON text give one, readers of an already parsed
// value do not. Lines count from 1; the column is the number of bytes of the
// line up to and including the byte at which the fault was seen (0 at the
// start of a line).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace vantro_core::json {

struct Error {
    std::string message;     // without position
    std::size_t line = 0;    // 0: no position
    std::size_t column = 0;

    bool has_position() const { return line != 0; }
    // The message, followed by " at line {line} column {column}" when it has a position.
    std::string text() const;
    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

// How a message names the value that it did not expect ({found}):
// "null", "boolean `true`", "integer `5`", "floating point `7.0`",
// "string \"x\"" (escaped), "sequence", "map".
namespace unexpected {
std::string null();
std::string boolean(bool value);
std::string integer(std::int64_t value);
std::string unsigned_integer(std::uint64_t value);
std::string floating(double value);
std::string string(std::string_view value);
std::string sequence();
std::string map();
}  // namespace unexpected

// "invalid type: {found}, expected {expected}"
Error invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
Error invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
Error invalid_length(std::size_t length, std::string_view expected);
// "missing field `{key}`"
Error missing_field(std::string_view key);
// "duplicate field `{key}`"
Error duplicate_field(std::string_view key);
// "unknown variant `{name}`, expected one of `a`, `b`, ..." ("expected `a`" for
// one name, "expected `a` or `b`" for two, "there are no variants" for none).
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
inline Error unknown_variant(std::string_view name, std::initializer_list<std::string_view> expected) {
    return unknown_variant(name, std::span<const std::string_view>(expected.begin(), expected.size()));
}
// A message of the caller's own.
Error custom(std::string message);

// The expected text of a record read from an array that was too short:
// "struct {name} with 1 element" / "struct {name} with {count} elements".
std::string struct_with_elements(std::string_view name, std::size_t count);

// Rust-style debug quoting of a text: "\"a\\\"b\"".
std::string debug_quoted(std::string_view text);

}  // namespace vantro_core::json
