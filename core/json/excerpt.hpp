// The beginning of a JSON value as text, for a log line: a value from
// outside may be megabytes wide or deep, and writing it whole before cutting
// it costs memory (and, indented, the square of its depth) for a line that
// shows a kilobyte.
//
// The text is what nlohmann's dump(indent) writes (indent < 0: compact;
// strings and keys with bytes that are not UTF-8 replaced by U+FFFD) cut
// after at most `max_bytes` bytes, at a character boundary. The walk keeps
// its own stack and stops once the budget is spent, so what it costs is
// bounded by `max_bytes`, whatever the value's size or depth.
//
// Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace vantro_core::json {

struct Excerpt {
    std::string text;
    bool cut = false;  // the value's text goes on past `text`
};

[[nodiscard]] Excerpt excerpt(const nlohmann::json& value, std::size_t max_bytes, int indent = -1);

}  // namespace vantro_core::json
