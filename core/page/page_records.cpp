#include "core/page/page_records.hpp"

#include "core/client/answer_record.hpp"
#include "core/codec/rfc3339.hpp"

#include <array>
#include <cmath>
#include <type_traits>

namespace vantro_core::client {

namespace front = db::front_dao;
using Json = nlohmann::ordered_json;

namespace {

template <typename T>
Json or_null(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json time_text(Timestamp time) { return codec::rfc3339::to_text(time); }

Json coordinate(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// The kind's name and its further keys, appended to an event object.
struct EventKindWriter {
    Json& out;

    void photo(const char* type, const std::optional<std::int64_t>& photo_id) {
        out["type"] = type;
        out["photoId"] = or_null(photo_id);
    }
    void operator()(const front::album_event::SetTitle& k) {
        out["type"] = "setTitle";
        out["title"] = k.title;
    }
    void operator()(const front::album_event::SetCover& k) { photo("setCover", k.photo_id); }
    void operator()(const front::album_event::SetDescription& k) { photo("setDescription", k.photo_id); }
    void operator()(const front::album_event::AddPhoto& k) { photo("addPhoto", k.photo_id); }
    void operator()(const front::album_event::DeletePhoto& k) { photo("deletePhoto", k.photo_id); }
    void operator()(const front::album_event::EditPhoto& k) { photo("editPhoto", k.photo_id); }
    void operator()(const front::album_event::MarkLost& k) { photo("markLost", k.photo_id); }
    void operator()(const front::album_event::SetNickname& k) {
        out["type"] = "setNickname";
        out["userId"] = k.user_id;
        out["nickname"] = or_null(k.nickname);
        out["value"] = k.value;
    }
    void operator()(const front::album_event::SetEcoMode& k) {
        out["type"] = "setEcoMode";
        out["value"] = k.value;
    }
    void operator()(const front::album_event::SetArchived& k) {
        out["type"] = "setArchived";
        out["isArchived"] = k.is_archived;
    }
    void operator()(const front::album_event::Join&) { out["type"] = "join"; }
    void operator()(const front::album_event::EnableEncryption&) { out["type"] = "enableEncryption"; }
    void operator()(const front::album_event::SetOrganisation&) { out["type"] = "setOrganisation"; }
    void operator()(const front::album_event::SetOrganisationName& k) {
        out["type"] = "setOrganisationName";
        out["name"] = k.name;
    }
    void operator()(const front::album_event::SetPermissions& k) {
        out["type"] = "setPermissions";
        out["userId"] = k.user_id;
        out["nickname"] = or_null(k.nickname);
    }
};

auto fields_of(ListAlbumsFilters& r) { return std::array{json::value::field("archive", r.archive)}; }

}  // namespace

std::string_view to_text(InviteFailureReason reason) {
    return reason == InviteFailureReason::NoSharedAlbum ? "no-shared-album" : "failed";
}

json::Result<ListAlbumsFilters> ListAlbumsFilters::from_json_value(const nlohmann::json& value) {
    return answer::from_value<ListAlbumsFilters>(value, "ListAlbumsFilters",
                                                 [](ListAlbumsFilters& r) { return fields_of(r); });
}

Json page_json(const front::AlbumListItem& album) {
    Json out;
    out["id"] = album.id;
    out["webId"] = or_null(album.web_id);
    out["caption"] = album.caption;
    out["cover"] = or_null(album.cover);
    out["coverThumbnail"] = or_null(album.cover_thumbnail);
    out["ecoMode"] = album.eco_mode;
    out["organisationId"] = or_null(album.organisation_id);
    out["organisationName"] = or_null(album.organisation_name);
    out["forbiddenCommands"] = Json::array();
    for (const auto& kind : album.forbidden_commands) out["forbiddenCommands"].push_back(kind);
    out["isEncrypted"] = album.is_encrypted;
    return out;
}

Json page_json(const front::AlbumPhoto& photo) {
    Json out;
    out["id"] = photo.id;
    out["path"] = photo.path;
    out["thumbnail"] = or_null(photo.thumbnail);
    out["resolution"] = std::string(to_text(photo.resolution));
    out["size"] = photo.size;
    out["captureTime"] = photo.capture_time ? time_text(*photo.capture_time) : Json(nullptr);
    out["fileName"] = photo.file_name;
    out["location"] = photo.location ? Json::array({coordinate(photo.location->latitude),
                                                   coordinate(photo.location->longitude)})
                                     : Json(nullptr);
    out["authorId"] = photo.author_id;
    out["authorNickname"] = or_null(photo.author_nickname);
    return out;
}

Json page_json(const front::AlbumEvent& event) {
    Json out;
    out["time"] = time_text(event.time);
    out["authorId"] = or_null(event.author_id);
    out["authorNickname"] = or_null(event.author_nickname);
    std::visit(EventKindWriter{out}, event.kind);
    return out;
}

Json page_json(const front::MemberNickname& user) {
    Json out;
    out["userId"] = user.user_id;
    out["nickname"] = or_null(user.nickname);
    return out;
}

Json page_json(const front::UserSettings& settings) {
    Json out;
    out["email"] = settings.email;
    out["userId"] = settings.user_id;
    out["globalNickname"] = or_null(settings.global_nickname);
    out["localStorageRoot"] = settings.local_storage_root;
    out["downloadPolicy"] = settings.download_policy;
    out["encryptionConfigured"] = settings.has_client_side_encryption_configured;
    return out;
}

Json page_json(front::AuthState state) { return std::string(front::to_text(state)); }

Json page_json(const ShareLink& link) {
    Json out;
    out["link"] = link.link;
    out["isEncrypted"] = link.is_encrypted;
    return out;
}

Json page_json(const InviteByEmailFailure& failure) {
    Json out;
    out["email"] = failure.email;
    out["reason"] = std::string(to_text(failure.reason));
    return out;
}

}  // namespace vantro_core::client
