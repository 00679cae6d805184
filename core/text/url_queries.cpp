/*
 * Copies text in one pass, guided by two flags: inside a URL, and inside its query, where
 * characters are dropped. A blank or quote clears both.
 */
#include "core/text/url_queries.hpp"

namespace vantro_core::text {

std::string without_url_queries(std::string_view text, std::string_view marker) {
    std::string out;
    out.reserve(text.size());
    bool in_url = false;
    bool in_query = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ends_token = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
        if (ends_token) {
            if (in_query) out += marker;
            in_url = in_query = false;
        } else if (!in_url && (text.substr(i).starts_with("://") || (c == '/' && i > 0 && text[i - 1] == ' '))) {
            in_url = true;
        } else if (in_url && c == '?') {
            in_query = true;
        }
        if (!in_query) out += c;
    }
    // A query that runs to the end of the text meets no closing blank or quote, so its marker is
    // added here.
    if (in_query) out += marker;
    return out;
}

}  // namespace vantro_core::text
