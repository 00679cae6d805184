/*
 * Parses JSON text only after a scan of its brackets has shown that it nests within the limit. The
 * scan tracks strings and escapes but does not check that brackets match, which is left to the
 * parser.
 */
#include "core/json/bounded.hpp"

namespace vantro_core::json {

bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Counts before comparing: with limit 1, "[[1]]" reaches depth 2 at its second bracket
            // and is refused there.
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;  // never below the top: a stray bracket earns no room
        }
    }
    return false;
}

std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::string_view text, int limit) {
    if (nests_deeper_than(text, limit)) return std::unexpected(BoundedParseError::TooDeep);
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // tested next.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(BoundedParseError::NotJson);
    return value;
}

std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::span<const std::uint8_t> bytes, int limit) {
    return parse_bounded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limit);
}

}  // namespace vantro_core::json
