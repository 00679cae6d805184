/*
 * Builds the JSON bodies of the sign-in calls and reads their answers and the device-link payload
 * back from raw text. Each to_json inserts its keys in a fixed order, which the dumped text then
 * follows. Each from_json_text starts with an empty record, ties its strings to key names and
 * hands both to one shared reader, so strictness and error wording stay the same throughout.
 */
#include "core/client/email_code.hpp"

#include "core/json/strict.hpp"

#include <array>

namespace vantro_core::client {

namespace strict = json::strict;

namespace {

// The entries of fields refer to members of record, so parsing fills it in place. On failure the
// caller gets just the error, never a half-filled record.
template <typename T, std::size_t N>
[[nodiscard]] json::Result<T> read_text_record(std::string_view text, std::string_view name, T& record,
                                 const std::array<strict::Field, N>& fields) {
    auto done = strict::parse_text(text, [&](strict::Reader& r) { return strict::read_struct(r, name, fields); });
    if (!done) return std::unexpected(done.error());
    // record is an lvalue reference, so without std::move its strings would be copied.
    return std::move(record);
}

}  // namespace

nlohmann::ordered_json SigninCodeRequest::to_json() const {
    nlohmann::ordered_json body;
    body["email"] = email;
    return body;
}

nlohmann::ordered_json EmailCodeHandle::to_json() const {
    nlohmann::ordered_json body;
    body["deviceId"] = device_id;
    body["preAuthSessionId"] = pre_auth_session_id;
    return body;
}

nlohmann::ordered_json ConsumeCodeRequest::to_json() const {
    nlohmann::ordered_json body;
    body["preAuthSessionId"] = pre_auth_session_id;
    body["deviceId"] = device_id;
    body["userInputCode"] = user_input_code;
    return body;
}

json::Result<EmailCodeHandle> EmailCodeHandle::from_json_text(std::string_view text) {
    EmailCodeHandle h;
    // Array order matters: ["d-1","p-1"] is matched by position, device id first.
    return read_text_record(text, "EmailCodeHandle", h,
                            std::array{strict::field("deviceId", h.device_id),
                                       strict::field("preAuthSessionId", h.pre_auth_session_id)});
}

json::Result<ResendCodeResponse> ResendCodeResponse::from_json_text(std::string_view text) {
    ResendCodeResponse r;
    return read_text_record(text, "ResendCodeResponse", r, std::array{strict::field("status", r.status)});
}

json::Result<ConsumeCodeResponse> ConsumeCodeResponse::from_json_text(std::string_view text) {
    ConsumeCodeResponse r;
    return read_text_record(text, "ConsumeCodeResponse", r, std::array{strict::field("status", r.status)});
}

json::Result<LinkDevicePayload> LinkDevicePayload::from_json_text(std::string_view text) {
    LinkDevicePayload p;
    return read_text_record(text, "LinkDevicePayload", p,
                            std::array{strict::field("secret", p.secret), strict::field("recovery_key", p.recovery_key)});
}

}  // namespace vantro_core::client
