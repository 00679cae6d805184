// The service's answers of account sign-in and device linking.
//
// Each record is read from the parsed JSON value of its answer by the common
// reading rules of the service's answers (core/json/value.hpp): an object
// (keys matched byte for byte, unknown keys skipped, the last of a repeated
// key counts, missing required fields reported in field order) or an array
// of the fields in field order; anything else, JSON null of a 204 answer
// included, fails with "invalid type: ..., expected struct {Name}".
//
//   CreateAccountResponse            user/create      {"user_id":7,"master_group_id":9}
//   UserLoginResponse                user/login       {"user_id":7,"master_group_id":9,
//                                                      "encrypted_master_secret":"<std base64>"|null}
//   CreateLinkDeviceChannelResponse  /link/create-channel
//                                                     {"channel_id":"c","expires_at":"<RFC 3339>"}
//   ReadLinkDeviceChannelResponse    /link/read       {"encrypted_payload":"<base64 text>"|null}
//   RecoverResponse                  /user/recover    {"user_id":7,"master_group_id":9,"user_email":"a@b"|null}
//
// Readers are pure functions of the value: any thread.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/json/error.hpp"
#include "core/json/form.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::login {

using Bytes = std::vector<std::uint8_t>;

struct CreateAccountResponse {
    std::int64_t user_id = 0;
    std::int64_t master_group_id = 0;  // the server id of the user's master album

    [[nodiscard]] static json::Result<CreateAccountResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<CreateAccountResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<CreateAccountResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const CreateAccountResponse&, const CreateAccountResponse&) = default;
};

struct UserLoginResponse {
    std::int64_t user_id = 0;
    std::int64_t master_group_id = 0;
    // The password-protected master secret (standard base64 on the wire,
    // trailing "=" optional); none when the account has none.
    std::optional<Bytes> encrypted_master_secret;

    [[nodiscard]] static json::Result<UserLoginResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<UserLoginResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<UserLoginResponse> from_json_array(const nlohmann::json::array_t& elements);

    // The form handed to the page as the `login` member of a completed
    // sign-in (its table at the end of this file): keys user_id,
    // master_group_id, encrypted_master_secret (padded standard base64 or
    // null), in that order.
    nlohmann::ordered_json to_json() const;

    friend bool operator==(const UserLoginResponse&, const UserLoginResponse&) = default;
};

struct CreateLinkDeviceChannelResponse {
    std::string channel_id;  // shown in the QR code, sent back to /link/read
    Timestamp expires_at;    // polling stops after it

    [[nodiscard]] static json::Result<CreateLinkDeviceChannelResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<CreateLinkDeviceChannelResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<CreateLinkDeviceChannelResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const CreateLinkDeviceChannelResponse&, const CreateLinkDeviceChannelResponse&) = default;
};

struct ReadLinkDeviceChannelResponse {
    // The payload sealed for this device, as base64 text; none while the
    // channel holds none.
    std::optional<std::string> encrypted_payload;

    [[nodiscard]] static json::Result<ReadLinkDeviceChannelResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ReadLinkDeviceChannelResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ReadLinkDeviceChannelResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ReadLinkDeviceChannelResponse&, const ReadLinkDeviceChannelResponse&) = default;
};

struct RecoverResponse {
    std::int64_t user_id = 0;
    std::int64_t master_group_id = 0;
    std::optional<std::string> user_email;

    [[nodiscard]] static json::Result<RecoverResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<RecoverResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<RecoverResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const RecoverResponse&, const RecoverResponse&) = default;
};

}  // namespace vantro_core::login

namespace vantro_core::json::form {

template <>
struct Value<login::UserLoginResponse> : Record<login::UserLoginResponse, Value<login::UserLoginResponse>> {
    using R = login::UserLoginResponse;
    // Padded standard base64, or null.
    struct Secret {
        static constexpr Type type = nullable(Type{.kind = Kind::String});
        static Json write(const std::optional<login::Bytes>& secret);
    };
    static constexpr std::string_view name = "LoginRecord";
    static constexpr std::string_view doc =
        "The account record \"user/login\" answered, passed on to the password unlock.";
    static constexpr auto fields = std::tuple{
        field("user_id", &R::user_id),
        field("master_group_id", &R::master_group_id),
        field_as<Secret>("encrypted_master_secret", &R::encrypted_master_secret),
    };
};

}  // namespace vantro_core::json::form
