// Table tests of answer readers: a JSON text and what reading it gives.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <type_traits>

namespace vantro_test {

struct AnswerCase {
    std::string text;
    std::string expected;  // "ok", or the reader's error text
};

// Reads `text` as a T from a parsed JSON value: "ok" or the error text.
template <typename T>
std::string answer_outcome(const std::string& text) {
    auto r = T::from_json_value(nlohmann::json::parse(text));
    if (r) return "ok";
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(r.error())>, std::string>) {
        return r.error();
    } else {
        return r.error().text();
    }
}

}  // namespace vantro_test
