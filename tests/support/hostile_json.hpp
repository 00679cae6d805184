// JSON texts that are valid, or nearly, but far deeper or wider than any
// answer of the service: for the tests that outside JSON costs bounded memory
// and stack, whatever its shape.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vantro_test {

struct HostileJson {
    std::string name;
    std::string text;
    bool too_deep = false;  // nests deeper than json::max_nesting
};

// `levels` arrays in one another: [[[ ... ]]].
inline std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// `levels` objects in one another: {"a":{"a": ... {}}}.
inline std::string nested_objects(std::size_t levels) {
    std::string text;
    text.reserve(levels * 6);
    for (std::size_t i = 1; i < levels; ++i) text += "{\"a\":";
    text += "{}";
    text.append(levels - 1, '}');
    return text;
}

// Arrays and objects in turn: [{"a":[{"a":[ ... ]}]}].
inline std::string nested_mixed(std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
        if (i % 2 == 0) {
            open += '[';
            close += ']';
        } else {
            open += "{\"a\":";
            close += '}';
        }
    }
    return open + std::string(close.rbegin(), close.rend());
}

// `levels` opening brackets and nothing else: a deep answer cut short.
inline std::string unclosed_arrays(std::size_t levels) { return std::string(levels, '['); }

// One array of `count` small members.
inline std::string wide_array(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "0" : ",0";
    return text + "]";
}

// One object of `count` members, each with a key of its own.
inline std::string wide_object(std::size_t count) {
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":0";
    return text + "}";
}

// `inner` inside `levels` arrays: [[[ inner ]]].
inline std::string inside_arrays(std::size_t levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

// The table: each deep shape from a thousand levels to a million; arrays of
// up to a million members, objects of up to a hundred thousand (each member a
// tree node of its own); and the widest array as deep as may be read, which
// written out indented would take a quarter of a gigabyte.
inline std::vector<HostileJson> hostile_json_table() {
    std::vector<HostileJson> table;
    for (const std::size_t n : {std::size_t{1'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
        const std::string at = std::to_string(n);
        table.push_back({"arrays " + at + " deep", nested_arrays(n), true});
        table.push_back({"objects " + at + " deep", nested_objects(n), true});
        table.push_back({"arrays and objects " + at + " deep", nested_mixed(n), true});
        table.push_back({"unclosed arrays " + at + " deep", unclosed_arrays(n), true});
        table.push_back({"array of " + at, wide_array(n), false});
        if (n <= 100'000) table.push_back({"object of " + at, wide_object(n), false});
    }
    table.push_back({"array of 1000000 inside 127 arrays", inside_arrays(127, wide_array(1'000'000)), false});
    return table;
}

}  // namespace vantro_test
