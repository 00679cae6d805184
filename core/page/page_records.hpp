// The JSON that the page receives from the commands' results, and the one
// argument record it sends (ListAlbumsFilters).
//
// Every record is one compact JSON object with camelCase keys in the order
// below; every key is always written, an absent value as null. Integers are
// decimal, texts JSON strings, file paths their text. A date-time is RFC 3339
// in UTC with "+00:00" (never "Z") and a fraction of 3, 6 or 9 digits only
// when the time has one. A list result is the JSON array of its items, in the
// order the data-access object returned them.
//
//   AlbumListItem  {"id","webId","caption","cover","coverThumbnail","ecoMode",
//                   "organisationId","organisationName","forbiddenCommands":[..],"isEncrypted"}
//   AlbumPhoto     {"id","path","thumbnail","resolution","size","captureTime","fileName",
//                   "location":[lat,lon]|null,"authorId","authorNickname"}
//                  (a coordinate that is not finite is null inside the array)
//   AlbumEvent     {"time","authorId","authorNickname","type", then the kind's keys}:
//                   setTitle: title; setCover, setDescription, addPhoto, deletePhoto,
//                   editPhoto, markLost: photoId; setNickname: userId, nickname, value;
//                   setEcoMode: value; setArchived: isArchived; join, enableEncryption,
//                   setOrganisation: none; setOrganisationName: name;
//                   setPermissions: userId, nickname
//   KnownUser      {"userId","nickname"}
//   UserSettings   {"email","userId","globalNickname","localStorageRoot","downloadPolicy",
//                   "encryptionConfigured"}
//   AuthState      the bare string "not-auth" or "registered"
//   ShareLink      {"link","isEncrypted"}
//   InviteByEmailFailure  {"email","reason":"no-shared-album"|"failed"}
//
// Writers never fail. Pure functions: any thread.
#pragma once

#include "core/db/front_dao/front_dao_account.hpp"
#include "core/db/front_dao/front_dao_albums.hpp"
#include "core/db/front_dao/front_dao_records.hpp"
#include "core/json/error.hpp"
#include "core/json/write.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace vantro_core::client {

// The result of sharing an album.
struct ShareLink {
    std::string link;  // the invitation link to hand to others
    bool is_encrypted = false;
};

enum class InviteFailureReason {
    NoSharedAlbum,  // the service refused the address with no-shared-group
    Failed,         // any other failure
};

// One address of an invite_by_email call that was not invited.
struct InviteByEmailFailure {
    std::string email;  // as the page gave it
    InviteFailureReason reason = InviteFailureReason::Failed;
};

// The `filters` argument of list_albums: an object with the required boolean
// `archive` (other keys skipped) or an array of exactly one boolean.
struct ListAlbumsFilters {
    bool archive = false;  // true: the archived albums; false: those in use

    [[nodiscard]] static json::Result<ListAlbumsFilters> from_json_value(const nlohmann::json& value);
    friend bool operator==(const ListAlbumsFilters&, const ListAlbumsFilters&) = default;
};

// "no-shared-album", "failed".
std::string_view to_text(InviteFailureReason reason);

// The page form of each record (see the header comment).
nlohmann::ordered_json page_json(const db::front_dao::AlbumListItem& album);
nlohmann::ordered_json page_json(const db::front_dao::AlbumPhoto& photo);
nlohmann::ordered_json page_json(const db::front_dao::AlbumEvent& event);
// A known user (a member pair of the Dao).
nlohmann::ordered_json page_json(const db::front_dao::MemberNickname& user);
nlohmann::ordered_json page_json(const db::front_dao::UserSettings& settings);
nlohmann::ordered_json page_json(db::front_dao::AuthState state);
nlohmann::ordered_json page_json(const ShareLink& link);
nlohmann::ordered_json page_json(const InviteByEmailFailure& failure);

template <typename T>
nlohmann::ordered_json page_json(const std::vector<T>& items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items) out.push_back(page_json(item));
    return out;
}

// Appends the compact text of the record's or list's page form to `out`.
template <typename T>
void append_page_json(std::string& out, const T& value) {
    out += json::to_text(page_json(value));
}

}  // namespace vantro_core::client
