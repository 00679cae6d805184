/*
 * Finds recorded headers by name regardless of case, and builds the replies that handlers and
 * scripted rules give.
 */
#include "tests/fake_service/exchange.hpp"

#include <strings.h>

namespace vantro_test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    // strncasecmp compares only name.size() characters, so without the length test "Accept" would
    // match "Accept-Encoding". Of repeated headers the first wins.
    for (const auto& [n, v] : headers) {
        if (n.size() == name.size() && strncasecmp(n.data(), name.data(), name.size()) == 0) return v;
    }
    return std::nullopt;
}

Reply Reply::json(int status, const nlohmann::json& value) {
    return Reply{status, {}, "application/json", value.dump()};
}

Reply Reply::no_content() { return Reply{204, {}, "", ""}; }

Reply Reply::bytes(int status, std::string content_type, std::string body) {
    return Reply{status, {}, std::move(content_type), std::move(body)};
}

Reply Reply::refusal(int status, std::string_view type) {
    return json(status, {{"detail", {{"type", type}}}});
}

// Callable only on a temporary or moved reply; it appends, so a repeated name stays in the list
// twice.
Reply Reply::with_header(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
}

}  // namespace vantro_test
