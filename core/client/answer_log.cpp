/*
 * Turns a JSON answer into log text in steps: a bounded excerpt, then URLs without queries, then
 * log-safe escaping that keeps line breaks just for the indented layout.
 */
#include "core/client/answer_log.hpp"

#include "core/json/excerpt.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

namespace vantro_core::client {

std::string loggable_answer(const nlohmann::json& answer, AnswerLayout layout) {
    const bool indented = layout == AnswerLayout::Indented;
    const json::Excerpt shown = json::excerpt(answer, text::log_safe_limit, indented ? 2 : -1);
    const std::string without_queries = text::without_url_queries(shown.text);
    std::string line = indented ? text::log_safe_lines(without_queries) : text::log_safe(without_queries);
    // Added last, so the note comes on top of the limit.
    if (shown.cut) line += "... (cut short)";
    return line;
}

}  // namespace vantro_core::client
