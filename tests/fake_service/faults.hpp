// Fault shortcuts: ready-made scripted rules for the failures the client must
// survive. Each is an ordinary Rule (act once unless told otherwise; chain
// .times(), .always(), .after(), .for_device() as for any rule).
#pragma once

#include "tests/fake_service/blob_framing.hpp"
#include "tests/fake_service/script.hpp"
#include "tests/fake_service/storage.hpp"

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

// ---- Blob storage --------------------------------------------------------
// `method` is "PUT" (uploads) or "GET" (downloads); every storage URL matches.

inline Rule storage_call(std::string method) {
    return Rule::path_matching(std::string(BlobStorage::path_prefix) + ".*", std::move(method));
}

// Storage answers `status` (500, 503, 403, 404...) with a text body, leaving
// the blob as it was.
inline Rule storage_status(std::string method, int status) {
    return storage_call(method)
        .respond(Reply::bytes(status, "text/plain", "storage fault"))
        .named(method + " storage " + std::to_string(status));
}

// Holds the storage call back, then serves it.
inline Rule storage_delay(std::string method, std::chrono::milliseconds duration) {
    return storage_call(method).delay(duration).named(method + " storage delay");
}

// The connection is cut before any answer byte; the call has no effect.
// libcurl sends a request again, once, on a new connection when a connection
// it reused was cut: chain .times(2) where the client's connection is warm.
inline Rule storage_closed(std::string method) {
    return storage_call(method).close_before_head().named(method + " storage closed");
}

// A download whose real answer breaks off after `sent_bytes` body bytes (its
// full length declared): the client's IncompleteBody.
inline Rule download_cut_short(std::size_t sent_bytes = 1) {
    return storage_call("GET").truncate_answer(sent_bytes).named("GET storage cut short");
}

// A download whose stored blob arrives damaged (blob_framing.hpp); storage
// keeps the blob intact.
inline Rule corrupt_download(BlobCorruption how) {
    return storage_call("GET")
        .transform_answer([how](Reply reply) {
            if (reply.status == 200) reply.body = corrupt_blob(std::move(reply.body), how);
            return reply;
        })
        .named("GET storage corrupt blob");
}

}  // namespace vantro_test::faults
