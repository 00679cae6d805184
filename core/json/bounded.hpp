// Reading JSON text from outside the program (the service's answers and
// refusals, a downloaded manifest, the page's calls, a chooser's answer) into
// a nlohmann::json whose nesting, and where the caller asks, whose number of
// members are bounded.
//
// nlohmann's reader keeps its own stack on the heap, but copying, comparing
// and writing a value recurse once per level of nesting: a few kilobytes of
// "[[[[..." would run any of them off the thread's stack, and writing such a
// value indented costs memory that grows with the square of its depth. So no
// outside text is read unless it nests at most Limits::depth arrays and
// objects. A parsed value also costs far more than its text (16 bytes for a
// "0," and about 100 for a "{},": tens of megabytes of answer become
// gigabytes), so a caller whose texts may be that long bounds their members
// too. A text past a limit is refused before a value is built, as if it were
// no JSON at all. The check is one pass over the bytes with no allocation,
// brackets and commas inside strings (escapes included) not counted.
//
// Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace vantro_core::json {

// As deep as the strict reader (core/json/strict.hpp) reads: far deeper than
// any record of the service, the page or the program's own files.
inline constexpr int max_nesting = 128;

struct Limits {
    // Arrays and objects nested at most this deep (`[1]` is one deep, `1` none).
    int depth = max_nesting;
    // At most this many members: each array or object counts one, and each
    // comma one (the member after it), so `[1,2]` and `{"a":{}}` count two.
    std::size_t members = std::numeric_limits<std::size_t>::max();
};

enum class BoundedParseError {
    NotJson,   // not one JSON value (nlohmann's reader refused it)
    TooDeep,   // arrays and objects nested deeper than allowed
    TooLarge,  // more members than allowed
};

// The limit that `text` passes, if any: its nesting counted up to the first
// bracket past the depth, its members up to the first past their number.
// Meant for text on its way to a reader: malformed text is counted as far as
// it goes, and a closing bracket never takes the count below the top.
[[nodiscard]] std::optional<BoundedParseError> beyond_limits(std::string_view text, Limits limits);

// `text` read as one JSON value (whitespace around it allowed), provided it
// stays within `limits`.
[[nodiscard]] std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::string_view text,
                                                                           Limits limits = {});
[[nodiscard]] std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::span<const std::uint8_t> bytes,
                                                                           Limits limits = {});

}  // namespace vantro_core::json
