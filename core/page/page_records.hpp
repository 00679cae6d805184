// The JSON that the page receives from the commands' results, and the one
// argument record it sends (ListAlbumsFilters), each described once by its
// table below (core/json/form.hpp), from which its writer and the page's type
// (frontend/src/bridge/forms.ts, generated) both come.
//
// Every record is one compact JSON object with camelCase keys in table
// order; every key is always written, an absent value as null. Integers are
// decimal, texts JSON strings, file paths their text. A date-time is RFC 3339
// in UTC with "+00:00" (never "Z") and a fraction of 3, 6 or 9 digits only
// when the time has one. A coordinate that is not finite is null inside the
// location's array. A list result is the JSON array of its items, in the
// order the data-access object returned them.
//
// Writers never fail. Pure functions: any thread.
#pragma once

#include "core/base/event_sink.hpp"
#include "core/db/front_dao/front_dao_account.hpp"
#include "core/db/front_dao/front_dao_albums.hpp"
#include "core/db/front_dao/front_dao_records.hpp"
#include "core/json/error.hpp"
#include "core/json/form.hpp"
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

// The answer of add_photos.
struct AddPhotosResult {
    std::uint64_t added = 0;     // photo files now in the album's queue
    std::uint64_t rejected = 0;  // given paths that are files but not photos
    // {"added":…,"rejected":…}
    [[nodiscard]] nlohmann::ordered_json to_json() const;
};

// The payload of album_content_changed.
struct AlbumContentChanged {
    AlbumId album_id = 0;
};

// The answer of get_album_list_order and the `order` of set_album_list_order:
// "newest", "oldest" or "last_activity" (the stored text, which the page alone
// chooses).
struct AlbumOrder {
    std::string text;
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

// The page form of each record (its table below).
template <typename T>
nlohmann::ordered_json page_json(const T& value) {
    return json::form::write(value);
}

// Appends the compact text of the record's or list's page form to `out`.
template <typename T>
void append_page_json(std::string& out, const T& value) {
    out += json::to_text(page_json(value));
}

}  // namespace vantro_core::client

namespace vantro_core::json::form {

namespace page_records_detail {
namespace front = db::front_dao;
namespace event = db::front_dao::album_event;
}  // namespace page_records_detail

// A point in time: RFC 3339 text in UTC (see the top).
template <>
struct Value<Timestamp> {
    static constexpr Type type{.kind = Kind::String};
    static Json write(const Timestamp& time);
};

// Latitude then longitude.
template <>
struct Value<command::Location> {
    static constexpr Type type{.kind = Kind::Tuple, .element = &Value<double>::type, .size = 2};
    static Json write(const command::Location& location) {
        return Json::array({Value<double>::write(location.latitude), Value<double>::write(location.longitude)});
    }
};

template <>
struct Value<client::ListAlbumsFilters> : Record<client::ListAlbumsFilters, Value<client::ListAlbumsFilters>> {
    static constexpr std::string_view name = "ListAlbumsFilters";
    static constexpr std::string_view doc = "`filters` of list_albums.";
    static constexpr bool arguments = true;
    static constexpr auto fields = std::tuple{field("archive", &client::ListAlbumsFilters::archive)};
};

template <>
struct Value<page_records_detail::front::AlbumListItem>
    : Record<page_records_detail::front::AlbumListItem, Value<page_records_detail::front::AlbumListItem>> {
    using R = page_records_detail::front::AlbumListItem;
    static constexpr std::string_view name = "AlbumListItem";
    static constexpr std::string_view doc = "One album of the `list_albums` answer.";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("webId", &R::web_id),
        field("caption", &R::caption),
        field("cover", &R::cover),
        field("coverThumbnail", &R::cover_thumbnail),
        field("ecoMode", &R::eco_mode),
        field("organisationId", &R::organisation_id),
        field("organisationName", &R::organisation_name),
        field("forbiddenCommands", &R::forbidden_commands),
        field("isEncrypted", &R::is_encrypted),
    };
};

template <>
struct Value<page_records_detail::front::AlbumPhoto>
    : Record<page_records_detail::front::AlbumPhoto, Value<page_records_detail::front::AlbumPhoto>> {
    using R = page_records_detail::front::AlbumPhoto;
    static constexpr std::string_view name = "AlbumPhoto";
    static constexpr std::string_view doc = "One photo of an album as get_album_content answers it.";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("path", &R::path),
        field("thumbnail", &R::thumbnail),
        field("resolution", &R::resolution),
        field("size", &R::size),
        field("captureTime", &R::capture_time),
        field("fileName", &R::file_name),
        field("location", &R::location),
        field("authorId", &R::author_id),
        field("authorNickname", &R::author_nickname),
    };
};

// The kinds of an album event: the `type` text and the kind's own keys.
template <>
struct Alternative<page_records_detail::event::SetTitle> {
    static constexpr std::string_view tag = "setTitle";
    static constexpr auto fields = std::tuple{field("title", &page_records_detail::event::SetTitle::title)};
};
#define VANTRO_PHOTO_EVENT(Kind, text)                                                                \
    template <>                                                                                      \
    struct Alternative<page_records_detail::event::Kind> {                                           \
        static constexpr std::string_view tag = text;                                                \
        static constexpr auto fields = std::tuple{field("photoId", &page_records_detail::event::Kind::photo_id)}; \
    }
VANTRO_PHOTO_EVENT(SetCover, "setCover");
VANTRO_PHOTO_EVENT(SetDescription, "setDescription");
VANTRO_PHOTO_EVENT(AddPhoto, "addPhoto");
VANTRO_PHOTO_EVENT(DeletePhoto, "deletePhoto");
VANTRO_PHOTO_EVENT(EditPhoto, "editPhoto");
VANTRO_PHOTO_EVENT(MarkLost, "markLost");
#undef VANTRO_PHOTO_EVENT
template <>
struct Alternative<page_records_detail::event::SetNickname> {
    using A = page_records_detail::event::SetNickname;
    static constexpr std::string_view tag = "setNickname";
    static constexpr auto fields =
        std::tuple{field("userId", &A::user_id), field("nickname", &A::nickname), field("value", &A::value)};
};
template <>
struct Alternative<page_records_detail::event::SetEcoMode> {
    static constexpr std::string_view tag = "setEcoMode";
    static constexpr auto fields = std::tuple{field("value", &page_records_detail::event::SetEcoMode::value)};
};
template <>
struct Alternative<page_records_detail::event::SetArchived> {
    static constexpr std::string_view tag = "setArchived";
    static constexpr auto fields =
        std::tuple{field("isArchived", &page_records_detail::event::SetArchived::is_archived)};
};
template <>
struct Alternative<page_records_detail::event::Join> {
    static constexpr std::string_view tag = "join";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Alternative<page_records_detail::event::EnableEncryption> {
    static constexpr std::string_view tag = "enableEncryption";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Alternative<page_records_detail::event::SetOrganisation> {
    static constexpr std::string_view tag = "setOrganisation";
    static constexpr auto fields = std::tuple{};
};
template <>
struct Alternative<page_records_detail::event::SetOrganisationName> {
    static constexpr std::string_view tag = "setOrganisationName";
    static constexpr auto fields = std::tuple{field("name", &page_records_detail::event::SetOrganisationName::name)};
};
template <>
struct Alternative<page_records_detail::event::SetPermissions> {
    using A = page_records_detail::event::SetPermissions;
    static constexpr std::string_view tag = "setPermissions";
    static constexpr auto fields = std::tuple{field("userId", &A::user_id), field("nickname", &A::nickname)};
};

template <>
struct Value<page_records_detail::front::AlbumEvent>
    : Record<page_records_detail::front::AlbumEvent, Value<page_records_detail::front::AlbumEvent>> {
    using R = page_records_detail::front::AlbumEvent;
    static constexpr std::string_view name = "AlbumEvent";
    static constexpr std::string_view doc = "One entry of the `list_album_events` answer.";
    static constexpr auto fields = std::tuple{
        field("time", &R::time),
        // Null when the entry records no author: the user did it.
        field("authorId", &R::author_id),
        field("authorNickname", &R::author_nickname),
        alternatives("type", &R::kind),
    };
};

// A known user: someone the user shares albums with (list_known_users).
template <>
struct Value<page_records_detail::front::MemberNickname>
    : Record<page_records_detail::front::MemberNickname, Value<page_records_detail::front::MemberNickname>> {
    using R = page_records_detail::front::MemberNickname;
    static constexpr std::string_view name = "KnownUser";
    static constexpr std::string_view doc = "Someone the user shares albums with (`list_known_users`).";
    static constexpr auto fields = std::tuple{field("userId", &R::user_id), field("nickname", &R::nickname)};
};

template <>
struct Value<page_records_detail::front::UserSettings>
    : Record<page_records_detail::front::UserSettings, Value<page_records_detail::front::UserSettings>> {
    using R = page_records_detail::front::UserSettings;
    static constexpr std::string_view name = "UserSettings";
    static constexpr std::string_view doc = "The answer of get_user_settings.";
    static constexpr auto fields = std::tuple{
        field("email", &R::email),
        field("userId", &R::user_id),
        field("globalNickname", &R::global_nickname),
        field("localStorageRoot", &R::local_storage_root),
        field("downloadPolicy", &R::download_policy),
        field("encryptionConfigured", &R::has_client_side_encryption_configured),
    };
};

template <>
struct Value<page_records_detail::front::AuthState> : Alias<Value<page_records_detail::front::AuthState>> {
    static constexpr std::string_view name = "AuthState";
    static constexpr std::string_view doc = "The answer of get_auth_state.";
    static constexpr std::array<std::string_view, 2> texts{"not-auth", "registered"};
    static constexpr Type aliased = literals(texts);
    static Json write(page_records_detail::front::AuthState state) {
        return std::string(page_records_detail::front::to_text(state));
    }
};

template <>
struct Value<client::AddPhotosResult> : Record<client::AddPhotosResult, Value<client::AddPhotosResult>> {
    static constexpr std::string_view name = "AddPhotosResult";
    static constexpr std::string_view doc = "The answer of add_photos.";
    static constexpr auto fields = std::tuple{field("added", &client::AddPhotosResult::added),
                                              field("rejected", &client::AddPhotosResult::rejected)};
};

template <>
struct Value<client::AlbumContentChanged> : Record<client::AlbumContentChanged, Value<client::AlbumContentChanged>> {
    static constexpr std::string_view name = "AlbumContentChanged";
    static constexpr std::string_view doc = "The payload of album_content_changed.";
    static constexpr auto fields = std::tuple{field("album_id", &client::AlbumContentChanged::album_id)};
};

template <>
struct Value<client::AlbumOrder> : Alias<Value<client::AlbumOrder>> {
    static constexpr std::string_view name = "AlbumOrder";
    static constexpr std::string_view doc =
        "The answer of get_album_list_order, and the `order` of set_album_list_order.";
    static constexpr std::array<std::string_view, 3> texts{"newest", "oldest", "last_activity"};
    static constexpr Type aliased = literals(texts);
    static Json write(const client::AlbumOrder& order) { return Json(order.text); }
};

// The four counters, in this order.
template <>
struct Value<SyncCounts> : Record<SyncCounts, Value<SyncCounts>> {
    static constexpr std::string_view name = "SyncCounts";
    static constexpr std::string_view doc = "The answer of get_sync_counts and the payload of sync_counts_changed.";
    static constexpr auto fields = std::tuple{
        field("plannedForUpload", &SyncCounts::planned_for_upload),
        field("plannedForDownload", &SyncCounts::planned_for_download),
        field("waitingForPeer", &SyncCounts::waiting_for_peer),
        field("pendingFiles", &SyncCounts::pending_files),
    };
};

template <>
struct Value<client::ShareLink> : Record<client::ShareLink, Value<client::ShareLink>> {
    static constexpr std::string_view name = "ShareLink";
    static constexpr std::string_view doc = "The answer of share.";
    static constexpr auto fields =
        std::tuple{field("link", &client::ShareLink::link), field("isEncrypted", &client::ShareLink::is_encrypted)};
};

template <>
struct Value<client::InviteFailureReason> : Alias<Value<client::InviteFailureReason>> {
    static constexpr std::string_view name = "InviteFailureReason";
    static constexpr std::string_view doc =
        "Why an address was not invited: nobody the user shares an album with, or the sending failed.";
    static constexpr std::array<std::string_view, 2> texts{"no-shared-album", "failed"};
    static constexpr Type aliased = literals(texts);
    static Json write(client::InviteFailureReason reason) { return std::string(client::to_text(reason)); }
};

template <>
struct Value<client::InviteByEmailFailure> : Record<client::InviteByEmailFailure, Value<client::InviteByEmailFailure>> {
    static constexpr std::string_view name = "InviteFailure";
    static constexpr std::string_view doc = "One address of an invite_by_email call that was not invited.";
    static constexpr auto fields = std::tuple{field("email", &client::InviteByEmailFailure::email),
                                              field("reason", &client::InviteByEmailFailure::reason)};
};

}  // namespace vantro_core::json::form
