/*
 * Checks recorded requests and single values against the client's wire format, and writes dates in
 * that format. protocol_violations() sorts a request into one of three kinds, storage, e-mail code
 * or Bearer call, and applies only the rules of that kind. It collects breaches and does not stop
 * at the first. JSON bodies are judged by parsing them, writing them out again and comparing the
 * text with what was sent. The value checks look at form alone, and all functions work without
 * shared mutable state.
 */
#include "tests/fake_service/wire_checks.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>

namespace vantro_test {

// Upper-case digits are refused, so one device has exactly one spelling and the result can serve
// as its identity.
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

// A prefix test, so longer endpoints below the same path count as e-mail-code calls as well.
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
        // An absent header compares unequal to the text, so a missing header and a wrong value are
        // reported alike.
        if (request.header("rid") != "passwordless") breach("rid is not passwordless");
        if (request.header("st-auth-mode") != "header") breach("st-auth-mode is not header");
        if (content_type != "application/json") breach("Content-Type is not application/json");
        // ordered_json keeps the keys as they were sent, so only spacing and spelling are checked
        // here: {"b":1,"a":2} passes, though it would be a breach in a Bearer call. The false
        // argument makes bad JSON a discarded value and not an exception.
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

bool is_base64(const std::string& text, std::string_view extra) {
    if (text.size() % 4 != 0) return false;
    std::size_t end = text.size();
    std::size_t pads = 0;
    // At most two pads are taken off; a third stays in the text and fails the alphabet check.
    // "ab==" passes, "a===" does not, and empty text passes.
    while (end > 0 && text[end - 1] == '=' && pads < 2) {
        --end;
        ++pads;
    }
    for (std::size_t i = 0; i < end; ++i) {
        char c = text[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  extra.find(c) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Only the shape is checked, not the calendar: month 13 would pass. Of the fractions, ".120" is
// accepted, while ".120000" and ".000" are refused for their needless zeros.
bool is_wire_date(const std::string& text) {
    static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return false;
    if (!m[1].matched) return true;
    std::string fraction = m[2].str();
    // The fewest digits that are exact: the last group of three is not all zeros.
    return fraction.substr(fraction.size() - 3) != "000";
}

bool is_fingerprint(const std::string& text) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(text, form);
}

std::string wire_date(vantro_core::Timestamp time) {
    using namespace std::chrono;
    const sys_seconds at{seconds{time.seconds}};
    // floor, unlike a plain cast, rounds down before 1970 too, so the time of day is never
    // negative: second -1 becomes 1969-12-31T23:59:59.
    const sys_days day = floor<days>(at);
    const year_month_day date{day};
    const hh_mm_ss clock{at - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    // Zero is left out because stripping its digits would leave a bare ".". Otherwise 120000000
    // shrinks to "120", while 1 keeps all nine digits as "000000001".
    if (time.nanos != 0) {
        std::string fraction = fmt::format("{:09}", time.nanos);
        while (fraction.ends_with("000")) fraction.resize(fraction.size() - 3);
        text += "." + fraction;
    }
    return text + "+00:00";
}

}  // namespace vantro_test
