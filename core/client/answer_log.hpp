// A service's JSON answer as it goes into a log line: its beginning, at most
// text::log_safe_limit bytes of it as JSON text, written from the parsed
// value without ever writing the whole (json::excerpt), with every URL in it
// written without its query (the query of a pre-signed URL is its signature)
// and made log-safe (text::log_safe); an answer that goes on past that ends
// in "... (cut short)".
//
// Pure functions: any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vantro_core::client {

enum class AnswerLayout {
    Compact,   // one line
    Indented,  // two blanks a level, one line per member (kept as line breaks)
};

[[nodiscard]] std::string loggable_answer(const nlohmann::json& answer, AnswerLayout layout);

}  // namespace vantro_core::client
