// Client: the one object through which the program talks to the service's API
// and to the pre-signed storage URLs of transfer tickets.
//
// Wire form of an authorised call: method POST (GET for the one read-only
// call), URL = API base URL joined with the endpoint path, header
// "Authorization: Bearer <device token as 64 lower-case hex digits>", and for
// POST a compact JSON body with "Content-Type: application/json". A JSON value
// is written with the members of every object in ascending byte order of their
// keys (nlohmann::json keeps its objects sorted). The e-mail-code calls carry
// "rid: passwordless" then "st-auth-mode: header" instead of Authorization,
// and their body keeps the members in the order given (nlohmann::ordered_json).
//
// Every request runs once (no retry, no cache) and blocks the calling thread
// until the answer is read whole or the request's time limit (300 s by
// default) runs out. Any number of requests may run at once from any threads;
// copies of a Client share one pool of connections. Each failure is logged
// once, target "vantro_core::client", and returned as a ClientError; the device
// token never appears in a log line or an error text.
#pragma once

#include "core/client/answer_limits.hpp"
#include "core/client/client_error.hpp"
#include "core/client/http.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::client {

inline constexpr std::string_view log_target = "vantro_core::client";

// Base and path with exactly one "/" between them: every trailing "/" of the
// base and every leading "/" of the path are dropped. Nothing is escaped.
std::string join_url(std::string_view base, std::string_view path);

// Wipes every string value of a request body built for sending
// (crypto::wipe): the body may carry a code, token or key.
void wipe_strings(nlohmann::json& value);
void wipe_strings(nlohmann::ordered_json& value);

class Client {
public:
    // `device_access_token` is the device's credential (32 bytes); `settings`
    // differ from the defaults only in tests.
    Client(std::string api_base_url, std::span<const std::uint8_t> device_access_token, HttpSettings settings = {});

    // The answers of the three calls below are read up to
    // answer_limits::service_json bytes; a longer one (announced or sent) is
    // dropped with its connection, logged at Warn "Answer from {path} too
    // large: {why}" and gives ServerError("Answer too large"). A 429 stays
    // Throttled whatever its body.
    //
    // Authorised POST of `body` to the endpoint `path`. Status 204 gives JSON
    // null; another 2xx gives the answer parsed as one JSON value, or
    // ServerError("Non json output") when it is not JSON, nests arrays and
    // objects deeper than json::max_nesting (core/json/bounded.hpp) or cannot
    // be read.
    [[nodiscard]] std::expected<nlohmann::json, ClientError> post_json(std::string_view path, const nlohmann::json& body) const;

    // Authorised GET of the endpoint `path`; the answer must be JSON (an empty
    // 204 is ServerError("Non json output")).
    [[nodiscard]] std::expected<nlohmann::json, ClientError> get_json(std::string_view path) const;

    // POST of an e-mail-code call: headers rid and st-auth-mode, no
    // Authorization, `body` written in its own member order. The 2xx answer
    // comes back whole (its headers carry st-access-token); its body is the
    // caller's to read. An answer body that broke off is in `body_failure`.
    [[nodiscard]] std::expected<Answer, ClientError> post_passwordless(std::string_view path, const nlohmann::ordered_json& body) const;

    // Requests to a pre-signed storage URL, used exactly as given, with no
    // header added (no Authorization, no Content-Type) and the same pool and
    // time limit. They log nothing and classify nothing: any answer whose head
    // arrived is returned with its status, and a body that broke off is
    // reported in `body_failure`; the caller decides what each means. An
    // answer body longer than its limit (put: answer_limits::storage_upload;
    // get: `max_body_bytes`, by default what a ticket of one piece may bring)
    // is dropped with its connection and reported as a `body_failure` of kind
    // TooLarge.
    [[nodiscard]] std::expected<Answer, TransportFailure> put(std::string_view url, std::span<const std::uint8_t> body) const;
    // The same with a body read from `body` as it is sent (BodySource).
    [[nodiscard]] std::expected<Answer, TransportFailure> put(std::string_view url, BodySource& body) const;
    [[nodiscard]] std::expected<Answer, TransportFailure> get(
        std::string_view url, std::uint64_t max_body_bytes = answer_limits::blob(1)) const;

    // A copy that shares this one's pool and whose requests also fail at once
    // when `cancel` is raised (RequestCancel): how the sync engine's stop
    // ends a request under way. The copy's own copies keep the flag.
    Client with_cancel(std::shared_ptr<RequestCancel> cancel) const;

    const std::string& api_base_url() const { return api_base_url_; }

private:
    // Sends, then classifies: a transport failure, status 429 and any status
    // outside 200-299 become the ClientError of their kind, logged once with
    // `path`; a 2xx answer is returned.
    [[nodiscard]] std::expected<Answer, ClientError> send(const HttpRequest& request, std::string_view path) const;
    [[nodiscard]] std::expected<nlohmann::json, ClientError> read_json(std::expected<Answer, ClientError> sent, bool null_on_204) const;

    std::string api_base_url_;
    std::string authorization_;  // the whole header line, "Authorization: Bearer <hex>"
    std::shared_ptr<const HttpPool> http_;
    std::shared_ptr<RequestCancel> cancel_;  // none: requests run to their end
};

// The "detail"."type" text of a ServerError whose text is a JSON object such
// as {"detail":{"type":"command-not-allowed"}}; nothing for any other error
// (a text nested deeper than json::max_nesting among them).
[[nodiscard]] std::optional<std::string> error_detail_type(const ClientError& error);

// The string elements of "detail".<key> of a ServerError whose text is JSON,
// when that member is an array (other elements skipped); nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::string>> error_detail_list(const ClientError& error, std::string_view key);

}  // namespace vantro_core::client
