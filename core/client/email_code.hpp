// The e-mail-code sign-in calls (auth/signinup/code, .../resend,
// .../consume): their bodies and answers, and the device-link payload.
//
// Bodies are compact JSON with camelCase keys in the order declared below
// (nlohmann::ordered_json keeps it), e.g.
//   {"preAuthSessionId":"p-1","deviceId":"d-1","userInputCode":"123456"}
//
// Answers are read from the body text, strictly: whitespace, then one JSON
// object (members in any order, unknown keys skipped, a field given twice is
// "duplicate field `k`", a missing one "missing field `k`") or one array of
// the fields in declared order (too short or too long is an "invalid length"
// error), then only whitespace ("trailing characters" otherwise). Every field
// is a JSON string. Messages carry the position of the fault ("... at line 1
// column 9"); the caller puts them into its own text.
//
// Plain values and pure functions: any thread.
#pragma once

#include "core/json/error.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace vantro_core::client {

struct SigninCodeRequest {
    std::string email;
    nlohmann::ordered_json to_json() const;  // {"email":...}
};

// What auth/signinup/code answers, and what the resend call sends back. The
// page holds it between the calls under the same two keys.
struct EmailCodeHandle {
    std::string device_id;            // "deviceId"
    std::string pre_auth_session_id;  // "preAuthSessionId"

    nlohmann::ordered_json to_json() const;  // {"deviceId":...,"preAuthSessionId":...}
    [[nodiscard]] static json::Result<EmailCodeHandle> from_json_text(std::string_view text);

    friend bool operator==(const EmailCodeHandle&, const EmailCodeHandle&) = default;
};

struct ConsumeCodeRequest {
    std::string pre_auth_session_id;  // "preAuthSessionId"
    std::string device_id;            // "deviceId"
    std::string user_input_code;      // "userInputCode": the code the user typed

    nlohmann::ordered_json to_json() const;
};

// The status words that the sign-in flow tells apart; any other is a failure.
namespace email_code_status {
inline constexpr std::string_view ok = "OK";
inline constexpr std::string_view expired_code = "EXPIRED_USER_INPUT_CODE_ERROR";
inline constexpr std::string_view incorrect_code = "INCORRECT_USER_INPUT_CODE_ERROR";
}  // namespace email_code_status

// The answer header of the consume call that carries the sign-in token.
inline constexpr std::string_view access_token_header = "st-access-token";

struct ResendCodeResponse {
    std::string status;
    [[nodiscard]] static json::Result<ResendCodeResponse> from_json_text(std::string_view text);
};

struct ConsumeCodeResponse {
    std::string status;
    [[nodiscard]] static json::Result<ConsumeCodeResponse> from_json_text(std::string_view text);
};

// The plaintext that a linking device seals for this one: the account's
// master secret as base64 text (read with login::decode_base64_lenient) and
// its recovery key.
struct LinkDevicePayload {
    std::string secret;
    std::string recovery_key;
    [[nodiscard]] static json::Result<LinkDevicePayload> from_json_text(std::string_view text);
};

}  // namespace vantro_core::client
