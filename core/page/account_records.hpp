// The page's JSON forms of sign-in, album members and organisations: the
// answers of complete_auth, request_signin_code, list_members,
// list_organisations and list_organisation_albums, and the payload of the
// login_flow_update event, each described by its table below. The `login`
// object of a CompleteAuthResult keeps the service's snake_case keys, the
// event's `qr_content` too.
//
// Compact, keys in table order, an absent value null (see page_records.hpp
// for the common rules). Writers never fail. Any thread.
#pragma once

#include "core/client/email_code.hpp"
#include "core/login/answers.hpp"
#include "core/organisation/answers.hpp"
#include "core/page/page_records.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vantro_core::client {

namespace complete_auth {
// The device is signed in.
struct Registered {};
// The account's master secret is protected by a password, which the page
// asks for before it unlocks the sign-in with `login`.
struct PasswordRequired {
    login::UserLoginResponse login;
};
// The address already has an account: the page offers to sign in.
struct LoginInstead {};
// The address has no account: the page offers to create one.
struct CreateInstead {};
}  // namespace complete_auth

using CompleteAuthResult = std::variant<complete_auth::Registered, complete_auth::PasswordRequired,
                                        complete_auth::LoginInstead, complete_auth::CreateInstead>;

// One member of an album as the sharing dialog lists it.
struct AlbumMember {
    std::int64_t user_id = 0;
    std::optional<std::string> nickname;
    std::optional<std::string> last_seen;  // as the service wrote it
    bool is_me = false;                    // the signed-in user
};

// An album of an organisation that the user may join.
struct OrganisationAlbum {
    std::int64_t group_id = 0;  // the album's server group id
    std::string title;          // opened from its sealed form
};

// The QR sign-in has started: the page shows `qr_content` as a QR code.
struct LoginFlowUpdate {
    std::string qr_content;
};

}  // namespace vantro_core::client

namespace vantro_core::json::form {

template <>
struct Alternative<client::complete_auth::Registered> {
    static constexpr std::string_view tag = "registered";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Alternative<client::complete_auth::PasswordRequired> {
    static constexpr std::string_view tag = "password_required";
    static constexpr auto fields = std::tuple{field("login", &client::complete_auth::PasswordRequired::login)};
};
template <>
struct Alternative<client::complete_auth::LoginInstead> {
    static constexpr std::string_view tag = "login_instead";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Alternative<client::complete_auth::CreateInstead> {
    static constexpr std::string_view tag = "create_instead";
    static constexpr auto fields = std::tuple{};
};

template <>
struct Value<client::CompleteAuthResult> : Record<client::CompleteAuthResult, Value<client::CompleteAuthResult>> {
    static constexpr std::string_view name = "CompleteAuthResult";
    static constexpr std::string_view doc = "The answer of complete_auth.";
    static constexpr auto fields = std::tuple{alternatives<client::CompleteAuthResult>("kind")};
};

template <>
struct Value<client::EmailCodeHandle> : Record<client::EmailCodeHandle, Value<client::EmailCodeHandle>> {
    static constexpr std::string_view name = "EmailCodeHandle";
    static constexpr std::string_view doc =
        "The answer of request_signin_code, handed back to verify_signin_code and resend_signin_code.";
    static constexpr auto fields = std::tuple{field("deviceId", &client::EmailCodeHandle::device_id),
                                              field("preAuthSessionId", &client::EmailCodeHandle::pre_auth_session_id)};
};

template <>
struct Value<client::AlbumMember> : Record<client::AlbumMember, Value<client::AlbumMember>> {
    using R = client::AlbumMember;
    static constexpr std::string_view name = "AlbumMember";
    static constexpr std::string_view doc = "One member of an album (`list_members`).";
    static constexpr auto fields = std::tuple{field("userId", &R::user_id), field("nickname", &R::nickname),
                                              field("lastSeen", &R::last_seen), field("isMe", &R::is_me)};
};

template <>
struct Value<organisation::OrganisationMember>
    : Record<organisation::OrganisationMember, Value<organisation::OrganisationMember>> {
    using R = organisation::OrganisationMember;
    static constexpr std::string_view name = "OrganisationMember";
    static constexpr std::string_view doc =
        "A member of an organisation; `role` as the service names it (\"admin\", \"member\").";
    static constexpr auto fields = std::tuple{field("userId", &R::user_id), field("email", &R::email),
                                              field("role", &R::role)};
};

template <>
struct Value<organisation::Organisation> : Record<organisation::Organisation, Value<organisation::Organisation>> {
    using R = organisation::Organisation;
    static constexpr std::string_view name = "Organisation";
    static constexpr std::string_view doc =
        "One organisation of the user, `role` as the service names it; `members` only when asked for.";
    static constexpr auto fields =
        std::tuple{field("id", &R::id), field("name", &R::name),
                   field("role", &R::role), field("members", &R::members)};
};

template <>
struct Value<client::OrganisationAlbum> : Record<client::OrganisationAlbum, Value<client::OrganisationAlbum>> {
    static constexpr std::string_view name = "OrganisationAlbum";
    static constexpr std::string_view doc =
        "One album of an organisation; also the whole argument of join_organisation_album.";
    static constexpr auto fields = std::tuple{field("groupId", &client::OrganisationAlbum::group_id),
                                              field("title", &client::OrganisationAlbum::title)};
};

template <>
struct Value<client::LoginFlowUpdate> : Record<client::LoginFlowUpdate, Value<client::LoginFlowUpdate>> {
    static constexpr std::string_view qr_started = "qr_started";
    static constexpr std::string_view name = "LoginFlowUpdate";
    static constexpr std::string_view doc = "The payload of login_flow_update: the QR code to show.";
    static constexpr auto fields =
        std::tuple{tag("kind", qr_started), field("qr_content", &client::LoginFlowUpdate::qr_content)};
};

}  // namespace vantro_core::json::form
