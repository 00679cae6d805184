#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantro_test {

[[nodiscard]] std::optional<std::string> bearer_device(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    if (!authorization.starts_with(prefix)) return std::nullopt;
    std::string_view hex = authorization.substr(prefix.size());
    if (hex.size() != 64) return std::nullopt;
    for (char c : hex) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return std::string(hex);
}

bool is_email_code_endpoint(std::string_view endpoint) { return endpoint.starts_with("auth/signinup/code"); }

std::vector<std::string> protocol_violations(const RecordedRequest& request) {
    std::vector<std::string> found;
    auto breach = [&](std::string_view what) { found.push_back(fmt::format("{} {}: {}", request.method, request.target, what)); };
    auto authorization = request.header("Authorization");
    auto content_type = request.header("Content-Type");

    if (request.storage) {
        if (authorization) breach("storage request carries Authorization");
        if (content_type) breach("storage request carries Content-Type");
        return found;
    }

    if (is_email_code_endpoint(request.endpoint)) {
        if (authorization) breach("e-mail-code call carries Authorization");
        if (request.header("rid") != "passwordless") breach("rid is not passwordless");
        if (request.header("st-auth-mode") != "header") breach("st-auth-mode is not header");
        if (content_type != "application/json") breach("Content-Type is not application/json");
        auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            breach("body is not JSON");
        } else if (body.dump() != request.body) {
            breach("body is not compact JSON");
        }
        return found;
    }

    if (!authorization || !bearer_device(*authorization)) breach("no well-formed Bearer authorization");
    if (request.method == "POST") {
        if (content_type != "application/json") breach("Content-Type is not application/json");
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_discarded()) {
            breach("body is not JSON");
        } else if (body.dump() != request.body) {
            // nlohmann::json writes compact text with sorted keys: any other
            // spelling of the same value is a breach.
            breach("body is not compact JSON with sorted keys");
        }
    } else if (!request.body.empty()) {
        breach("GET with a body");
    }
    return found;
}

}  // namespace vantro_test
