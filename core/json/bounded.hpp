// Reading JSON text from outside the program (the service's answers and
// refusals, a downloaded manifest, the page's calls, a chooser's answer) into
// a nlohmann::json whose nesting is bounded.
//
// nlohmann's reader keeps its own stack on the heap, but copying, comparing
// and writing a value recurse once per level of nesting: a few kilobytes of
// "[[[[..." would run any of them off the thread's stack, and writing such a
// value indented costs memory that grows with the square of its depth. So no
// outside text is read unless it nests at most `max_nesting` arrays and
// objects; a deeper one is refused before a value is built, as if it were no
// JSON at all. The check is one pass over the bytes with no allocation,
// brackets inside strings (escapes included) not counted.
//
// Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

namespace vantro_core::json {

// As deep as the strict reader (core/json/strict.hpp) reads: far deeper than
// any record of the service, the page or the program's own files.
inline constexpr int max_nesting = 128;

enum class BoundedParseError {
    NotJson,  // not one JSON value (nlohmann's reader refused it)
    TooDeep,  // arrays and objects nested deeper than allowed
};

// Whether `text` nests arrays and objects more than `limit` deep (`[1]` is
// one deep, `1` none), brackets inside strings skipped. The count stops at
// the first bracket past the limit. Meant for text on its way to a reader:
// malformed text is counted as far as it goes.
[[nodiscard]] bool nests_deeper_than(std::string_view text, int limit);

// `text` read as one JSON value (whitespace around it allowed), provided it
// nests at most `limit` deep.
[[nodiscard]] std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::string_view text,
                                                                           int limit = max_nesting);
[[nodiscard]] std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::span<const std::uint8_t> bytes,
                                                                           int limit = max_nesting);

}  // namespace vantro_core::json
