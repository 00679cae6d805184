/*
 * Builds the requests to the service, sends them through a shared pool and turns what comes back
 * into values or errors. The API calls go through send, which sorts failures from 2xx answers, and
 * the two JSON calls then pass its result to read_json. The storage calls skip both steps and hand
 * back what the pool reports. A server's error text travels inside the ClientError, and the
 * error_detail functions parse it again when a caller asks for a member.
 */
#include "core/client/client.hpp"

#include "core/base/log.hpp"
#include "core/client/answer_headers.hpp"
#include "core/client/answer_limits.hpp"
#include "core/client/charset.hpp"
#include "core/crypto/wipe.hpp"
#include "core/json/bounded.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <algorithm>

namespace vantro_core::client {
namespace {

// Writes each byte as two digits, high half first, so 0xA5 becomes "a5" and 32 bytes give 64
// digits. The result is a complete header line, ready to be placed in a request.
std::string bearer_header(std::span<const std::uint8_t> token) {
    constexpr char digits[] = "0123456789abcdef";
    std::string line = "Authorization: Bearer ";
    for (std::uint8_t b : token) {
        line += digits[b >> 4];
        line += digits[b & 0x0F];
    }
    return line;
}

// The request's own copies of what may be secret (the device's credential
// in its header lines; a sign-in code, token or recovery key in its body
// text) are wiped once it has been sent, however the sending ended.
class WipedAfterSend {
public:
    // Only references are held, so the guard must be declared after both the request and the text:
    // locals are destroyed in reverse order, and the wiping then happens while both still exist.
    WipedAfterSend(HttpRequest& request, std::string& body_text) : request_(request), body_text_(body_text) {}
    WipedAfterSend(const WipedAfterSend&) = delete;
    WipedAfterSend& operator=(const WipedAfterSend&) = delete;
    ~WipedAfterSend() {
        for (auto& line : request_.headers) crypto::wipe(line);
        crypto::wipe(body_text_);
    }

private:
    HttpRequest& request_;
    std::string& body_text_;
};

// Walks arrays and objects recursively and wipes the strings found as values. Object keys, numbers
// and booleans are left alone.
template <typename Json>
void wipe_json_strings(Json& value) {
    if (value.is_string()) {
        // get_ref reaches the string inside the JSON value; get would return a copy and leave the
        // original unwiped.
        crypto::wipe(value.template get_ref<std::string&>());
    } else if (value.is_array() || value.is_object()) {
        for (auto& member : value) wipe_json_strings(member);
    }
}

// A view without a copy: the string must stay alive and unchanged until the request has been sent.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Compact JSON text; text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes rather than failing the request.
template <typename Json>
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

ClientError non_json_output() {
    log::info(log_target, "Server error : non json output");
    return ClientError::server_error("Non json output");
}

// The returned pointer leads into storage, which the caller must keep for as long as it uses the
// pointer. Null covers every miss: another kind of error, text that does not parse, a missing or
// non-object "detail", or an absent key.
const nlohmann::json* detail_member(const ClientError& error, std::string_view key, nlohmann::json& storage) {
    if (error.kind() != ClientError::Kind::ServerError) return nullptr;
    auto parsed = json::parse_bounded(error.server_text());
    if (!parsed || !parsed->is_object()) return nullptr;
    // The document is moved before the lookup, so that the iterators and the result refer to
    // storage and not to the local that ends with this function.
    storage = std::move(*parsed);
    auto detail = storage.find("detail");
    if (detail == storage.end() || !detail->is_object()) return nullptr;
    auto member = detail->find(std::string(key));
    if (member == detail->end()) return nullptr;
    return &*member;
}

}  // namespace

void wipe_strings(nlohmann::json& value) { wipe_json_strings(value); }
void wipe_strings(nlohmann::ordered_json& value) { wipe_json_strings(value); }

// "base//" and "/v1/x" give "base/v1/x". The separator is written even when a side is empty, so an
// empty path gives "base/".
std::string join_url(std::string_view base, std::string_view path) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string url;
    url.reserve(base.size() + 1 + path.size());
    url.append(base).append("/").append(path);
    return url;
}

Client::Client(std::string api_base_url, std::span<const std::uint8_t> device_access_token, HttpSettings settings)
    : api_base_url_(std::move(api_base_url)),
      authorization_(bearer_header(device_access_token)),
      http_(std::make_shared<const HttpPool>(std::move(settings))) {}

// The order of the checks decides the result: throttling comes before any look at the body, and an
// oversized body comes before the status. Other body failures of a 2xx answer are passed on inside
// the answer for the caller to judge.
std::expected<Answer, ClientError> Client::send(const HttpRequest& request, std::string_view path) const {
    auto performed = http_->perform(request, cancel_.get());
    if (!performed) {
        const TransportFailure& failure = performed.error();
        switch (failure.kind) {
            case TransportFailure::Kind::ConnectionFailure:
                log::info(log_target, "Connection failure");
                break;
            case TransportFailure::Kind::Timeout:
                log::info(log_target, "timeout");
                break;
            case TransportFailure::Kind::SendRecv:
                log::info(log_target, "request send/recv failed (likely connection closed) {}",
                          text::log_safe(failure.description));
                break;
            case TransportFailure::Kind::Other:
                log::info(log_target, "other error {}", text::log_safe(failure.description));
                break;
            case TransportFailure::Kind::TooLarge:
                log::warn(log_target, "Answer from {} too large: {}", path, failure.description);
                break;
        }
        return std::unexpected(failure.to_client_error());
    }
    Answer& answer = *performed;
    if (answer.status == 429) {
        std::uint64_t wait = retry_after_wait_seconds(answer.header("retry-after"));
        log::info(log_target, "Server throttled us for {}s", wait);
        const auto now = http_->settings().now ? http_->settings().now() : MonotonicClock::now();
        // The wait is capped while still an unsigned 64-bit number, so a huge Retry-After value
        // cannot overflow the conversion to seconds or the sum with the clock. The log line above
        // shows the uncapped value.
        auto bounded = std::min<std::uint64_t>(wait, static_cast<std::uint64_t>(max_throttle_wait.count()));
        return std::unexpected(ClientError::throttled(now + std::chrono::seconds(bounded)));
    }
    if (answer.body_failure && answer.body_failure->kind == TransportFailure::Kind::TooLarge) {
        log::warn(log_target, "Answer from {} too large: {}", path, answer.body_failure->description);
        return std::unexpected(ClientError::server_error(std::string(answer_limits::answer_too_large_text)));
    }
    if (answer.status < 200 || answer.status > 299) {
        std::string text = answer.body_failure ? std::string("<failed to read body>")
                                               : decode_error_body(answer.header("content-type"), answer.body);
        // An answer may quote a pre-signed URL; its signature stays out of the log.
        if (answer.status == 422) {
            log::error(log_target, "422 from {}: {}", path, text::log_safe(text::without_url_queries(text)));
        } else {
            log::info(log_target, "Server error from {}: {}", path, text::log_safe(text::without_url_queries(text)));
        }
        // The error keeps the full text, unlike the log line, because error_detail_type and
        // error_detail_list parse it as JSON later.
        return std::unexpected(ClientError::server_error(std::move(text)));
    }
    return std::move(answer);
}

std::expected<nlohmann::json, ClientError> Client::read_json(std::expected<Answer, ClientError> sent,
                                                            bool null_on_204) const {
    // send has already logged this failure, so it is passed on without a second line.
    if (!sent) return std::unexpected(std::move(sent.error()));
    const Answer& answer = *sent;
    // This has to come before parsing, since an empty body is not JSON and would be turned into an
    // error.
    if (null_on_204 && answer.status == 204) return nlohmann::json(nullptr);
    if (answer.body_failure) return std::unexpected(non_json_output());
    auto value = json::parse_bounded(answer.body);
    if (!value) return std::unexpected(non_json_output());
    return std::move(*value);
}

std::expected<nlohmann::json, ClientError> Client::post_json(std::string_view path, const nlohmann::json& body) const {
    std::string text = compact(body);
    HttpRequest request{HttpMethod::Post, join_url(api_base_url_, path),
                        {authorization_, "Content-Type: application/json"}, as_bytes(text),
                        answer_limits::service_json};
    WipedAfterSend wiped(request, text);
    return read_json(send(request, path), true);
}

std::expected<nlohmann::json, ClientError> Client::get_json(std::string_view path) const {
    HttpRequest request{HttpMethod::Get, join_url(api_base_url_, path), {authorization_}, {}, answer_limits::service_json};
    // A GET has no body text, but the guard is still needed for the Authorization line; the empty
    // string fills its second place.
    std::string no_body;
    WipedAfterSend wiped(request, no_body);
    return read_json(send(request, path), false);
}

std::expected<Answer, ClientError> Client::post_passwordless(std::string_view path,
                                                             const nlohmann::ordered_json& body) const {
    std::string text = compact(body);
    HttpRequest request{HttpMethod::Post, join_url(api_base_url_, path),
                        {"rid: passwordless", "st-auth-mode: header", "Content-Type: application/json"},
                        as_bytes(text), answer_limits::service_json};
    WipedAfterSend wiped(request, text);
    // The answer is returned unparsed because the caller also needs its headers.
    return send(request, path);
}

// The body is only viewed, so the caller's bytes must last until the call returns.
std::expected<Answer, TransportFailure> Client::put(std::string_view url, std::span<const std::uint8_t> body) const {
    return http_->perform(HttpRequest{HttpMethod::Put, std::string(url), {}, body, answer_limits::storage_upload},
                          cancel_.get());
}

std::expected<Answer, TransportFailure> Client::put(std::string_view url, BodySource& body) const {
    return http_->perform(
        HttpRequest{HttpMethod::Put, std::string(url), {}, {}, answer_limits::storage_upload, &body}, cancel_.get());
}

std::expected<Answer, TransportFailure> Client::get(std::string_view url, std::uint64_t max_body_bytes) const {
    return http_->perform(HttpRequest{HttpMethod::Get, std::string(url), {}, {}, max_body_bytes}, cancel_.get());
}

// The original keeps its own cancel setting, and a null argument gives a copy that cannot be
// cancelled.
Client Client::with_cancel(std::shared_ptr<RequestCancel> cancel) const {
    Client copy = *this;
    copy.cancel_ = std::move(cancel);
    return copy;
}

[[nodiscard]] std::optional<std::string> error_detail_type(const ClientError& error) {
    nlohmann::json storage;
    const nlohmann::json* type = detail_member(error, "type", storage);
    if (type == nullptr || !type->is_string()) return std::nullopt;
    // The text is copied out because storage, which owns it, ends with this function.
    return type->get<std::string>();
}

// An empty array gives an empty list and not nothing, so callers can tell it from a missing
// member. ["a", 1, "b"] gives "a" and "b".
[[nodiscard]] std::optional<std::vector<std::string>> error_detail_list(const ClientError& error, std::string_view key) {
    nlohmann::json storage;
    const nlohmann::json* list = detail_member(error, key, storage);
    if (list == nullptr || !list->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *list) {
        if (element.is_string()) out.push_back(element.get<std::string>());
    }
    return out;
}

}  // namespace vantro_core::client
