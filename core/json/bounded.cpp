#include "core/json/bounded.hpp"

namespace vantro_core::json {

std::optional<BoundedParseError> beyond_limits(std::string_view text, Limits limits) {
    int depth = 0;
    std::size_t members = 0;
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
            if (++depth > limits.depth) return BoundedParseError::TooDeep;
            if (++members > limits.members) return BoundedParseError::TooLarge;
        } else if (c == ',') {
            if (++members > limits.members) return BoundedParseError::TooLarge;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;  // never below the top: a stray bracket earns no room
        }
    }
    return std::nullopt;
}

std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::string_view text, Limits limits) {
    if (auto beyond = beyond_limits(text, limits)) return std::unexpected(*beyond);
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::unexpected(BoundedParseError::NotJson);
    return value;
}

std::expected<nlohmann::json, BoundedParseError> parse_bounded(std::span<const std::uint8_t> bytes, Limits limits) {
    return parse_bounded(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

}  // namespace vantro_core::json
