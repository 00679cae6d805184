// The page's JSON forms of sign-in, album members and organisations: the
// answers of complete_auth, list_members, list_organisations and
// list_organisation_albums, and the payload of the login_flow_update event.
//
//   CompleteAuthResult  {"kind":"registered"} | {"kind":"password_required","login":{
//                        "user_id","master_group_id","encrypted_master_secret"}} |
//                       {"kind":"login_instead"} | {"kind":"create_instead"}
//                       (`login` keeps the service's snake_case keys)
//   AlbumMember         {"userId","nickname","lastSeen","isMe"}
//   Organisation        {"id","name","role","members":[OrganisationMember..]|null}
//   OrganisationMember  {"userId","email","role"}
//   OrganisationAlbum   {"groupId","title"}
//   LoginFlowUpdate     {"kind":"qr_started","qr_content"}
//
// Compact, keys in the order shown, an absent value null (see
// page_records.hpp for the common rules). Writers never fail. Any thread.
#pragma once

#include "core/login/answers.hpp"
#include "core/organisation/answers.hpp"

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

nlohmann::ordered_json page_json(const CompleteAuthResult& result);
nlohmann::ordered_json page_json(const AlbumMember& member);
nlohmann::ordered_json page_json(const organisation::Organisation& organisation);
nlohmann::ordered_json page_json(const organisation::OrganisationMember& member);
nlohmann::ordered_json page_json(const OrganisationAlbum& album);
nlohmann::ordered_json page_json(const LoginFlowUpdate& update);

}  // namespace vantro_core::client
