/*
 * Binds the JSON keys of the sign-in and device-linking answers to record members. Each fields_of
 * overload supplies one record's list, and the login record also gets a JSON output form.
 */
#include "core/login/answers.hpp"

#include "core/client/answer_record.hpp"
#include "core/codec/base64.hpp"

#include <array>

namespace vantro_core::login {

namespace value = json::value;

namespace {

// Entries refer to members of r, so the array must not outlive it. Their order is also the order
// of the array form.
auto fields_of(CreateAccountResponse& r) {
    return std::array{value::field("user_id", r.user_id), value::field("master_group_id", r.master_group_id)};
}

auto fields_of(UserLoginResponse& r) {
    return std::array{value::field("user_id", r.user_id), value::field("master_group_id", r.master_group_id),
                      value::optional_field_with("encrypted_master_secret", r.encrypted_master_secret,
                                                 value::read_base64_standard)};
}

auto fields_of(CreateLinkDeviceChannelResponse& r) {
    return std::array{value::field("channel_id", r.channel_id), value::field("expires_at", r.expires_at)};
}

auto fields_of(ReadLinkDeviceChannelResponse& r) {
    // The payload stays base64 text here, unlike the master secret, which is decoded to bytes on
    // reading.
    return std::array{value::field("encrypted_payload", r.encrypted_payload)};
}

auto fields_of(RecoverResponse& r) {
    return std::array{value::field("user_id", r.user_id), value::field("master_group_id", r.master_group_id),
                      value::field("user_email", r.user_email)};
}

}  // namespace

VANTRO_ANSWER_RECORD(CreateAccountResponse)
VANTRO_ANSWER_RECORD(UserLoginResponse)
VANTRO_ANSWER_RECORD(CreateLinkDeviceChannelResponse)
VANTRO_ANSWER_RECORD(ReadLinkDeviceChannelResponse)
VANTRO_ANSWER_RECORD(RecoverResponse)

nlohmann::ordered_json UserLoginResponse::to_json() const { return json::form::write(*this); }

}  // namespace vantro_core::login

namespace vantro_core::json::form {

Json Value<login::UserLoginResponse>::Secret::write(const std::optional<login::Bytes>& secret) {
    // A missing secret becomes an explicit null, so the key still has a value in the output.
    if (!secret) return Json(nullptr);
    // Uses the same alphabet as the reader above, so the written text can be read back.
    return codec::base64::encode(*secret, codec::base64::Alphabet::Standard);
}

}  // namespace vantro_core::json::form
