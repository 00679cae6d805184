// Fault shortcuts: ready-made scripted rules for the failures the client must
// survive. Each is an ordinary Rule (act once unless told otherwise; chain
// .times(), .always(), .after(), .for_device() as for any rule).
#pragma once

#include "tests/fake_service/script.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace vantro_test::faults {

// 429 with {"detail":{"type":"throttled"}}, and a retry-after header with
// exactly this text when given ("12", "+7", "", an HTTP date...).
inline Rule throttle(std::string endpoint, std::optional<std::string> retry_after = std::nullopt) {
    Reply reply = Reply::refusal(429, "throttled");
    if (retry_after) reply = std::move(reply).with_header("retry-after", *retry_after);
    return Rule::post(std::move(endpoint)).respond(std::move(reply)).named("429");
}

// An error status with a text body.
inline Rule server_error(std::string endpoint, int status = 503, std::string body = "upstream unavailable") {
    return Rule::post(std::move(endpoint)).respond(Reply::bytes(status, "text/plain", std::move(body))).named("5xx");
}

// 200 whose body is not JSON (an HTML page, as a proxy might answer).
inline Rule ok_not_json(std::string endpoint) {
    return Rule::post(std::move(endpoint))
        .respond(Reply::bytes(200, "text/html", "<html><body>maintenance</body></html>"))
        .named("200 not JSON");
}

// 204 without body on every POST to the API.
inline Rule no_content_on_any_post() {
    return Rule::path_matching("/(?!storage/).*", "POST").respond(Reply::no_content()).always().named("204");
}

// Holds the request back, then lets the following rules and the normal
// handling answer it.
inline Rule delay(std::string endpoint, std::chrono::milliseconds duration) {
    return Rule::post(std::move(endpoint)).delay(duration).named("delay");
}

// The request takes effect (a push is appended) but its answer never comes:
// the connection is cut before any answer byte, as when a link drops.
inline Rule lost_answer(std::string endpoint) {
    return Rule::post(std::move(endpoint)).commit_then_close().named("lost answer");
}

}  // namespace vantro_test::faults
