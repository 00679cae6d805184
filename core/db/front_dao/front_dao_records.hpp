// Records that the front data-access object answers for the album screen:
// the photos of an album, its event log, the stored copies of its photos and
// member nicknames. Their JSON forms toward the page are written elsewhere.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/timestamp.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/group_command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace vantro_core::db::front_dao {

// One photo of an album.
struct AlbumPhoto {
    std::int64_t id = 0;                   // the file id
    std::string path;                      // location of the best healthy stored copy
    std::optional<std::string> thumbnail;  // location of its healthy thumbnail copy
    Resolution resolution = Resolution::Original;  // of the copy at `path`
    std::int64_t size = 0;                 // bytes of the copy at `path`
    std::optional<Timestamp> capture_time;
    std::string file_name;                 // the file name under which it was added
    std::optional<command::Location> location;
    std::int64_t author_id = 0;
    std::optional<std::string> author_nickname;
    friend bool operator==(const AlbumPhoto&, const AlbumPhoto&) = default;
};

// The kinds of album events, each made from one journal command. A photo id
// is the file id of the photo concerned, none when it is no longer known here.
// A command whose event carries exactly its fields is its own event.
namespace album_event {
struct SetTitle {
    std::string title;
    friend bool operator==(const SetTitle&, const SetTitle&) = default;
};
struct SetCover {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const SetCover&, const SetCover&) = default;
};
struct SetDescription {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const SetDescription&, const SetDescription&) = default;
};
struct AddPhoto {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const AddPhoto&, const AddPhoto&) = default;
};
struct DeletePhoto {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const DeletePhoto&, const DeletePhoto&) = default;
};
struct EditPhoto {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const EditPhoto&, const EditPhoto&) = default;
};
struct MarkLost {
    std::optional<std::int64_t> photo_id;
    friend bool operator==(const MarkLost&, const MarkLost&) = default;
};
struct SetNickname {
    std::int64_t user_id = 0;
    std::optional<std::string> nickname;  // the user's current nickname in the album
    std::string value;                    // the nickname the entry set
    friend bool operator==(const SetNickname&, const SetNickname&) = default;
};
using SetEcoMode = command::SetEcoMode;
struct SetArchived {
    bool is_archived = false;
    friend bool operator==(const SetArchived&, const SetArchived&) = default;
};
struct Join {
    friend bool operator==(const Join&, const Join&) = default;
};
using EnableEncryption = command::EnableClientSideEncryption;
struct SetOrganisation {
    friend bool operator==(const SetOrganisation&, const SetOrganisation&) = default;
};
using SetOrganisationName = command::SetOrganisationName;
struct SetPermissions {
    std::int64_t user_id = 0;
    std::optional<std::string> nickname;  // the user's current nickname in the album
    friend bool operator==(const SetPermissions&, const SetPermissions&) = default;
};
}  // namespace album_event

// In declaration order; the page names them setTitle, setCover,
// setDescription, addPhoto, deletePhoto, editPhoto, markLost, setNickname,
// setEcoMode, setArchived, join, enableEncryption, setOrganisation,
// setOrganisationName, setPermissions.
using AlbumEventKind =
    std::variant<album_event::SetTitle, album_event::SetCover, album_event::SetDescription, album_event::AddPhoto,
                 album_event::DeletePhoto, album_event::EditPhoto, album_event::MarkLost, album_event::SetNickname,
                 album_event::SetEcoMode, album_event::SetArchived, album_event::Join, album_event::EnableEncryption,
                 album_event::SetOrganisation, album_event::SetOrganisationName, album_event::SetPermissions>;

// One entry of an album's event log.
struct AlbumEvent {
    Timestamp time;
    std::optional<std::int64_t> author_id;
    std::optional<std::string> author_nickname;  // the author's nickname in the album
    AlbumEventKind kind;
    friend bool operator==(const AlbumEvent&, const AlbumEvent&) = default;
};

// The healthy stored copies of one photo of an album, by resolution.
struct AlbumFileLocations {
    std::int64_t file_id = 0;
    std::optional<std::string> thumbnail;
    std::optional<std::string> screen;
    std::optional<std::string> full;
    std::optional<std::string> original;
    friend bool operator==(const AlbumFileLocations&, const AlbumFileLocations&) = default;
};

// A member of an album and its nickname there.
struct MemberNickname {
    std::int64_t user_id = 0;
    std::optional<std::string> nickname;
    friend bool operator==(const MemberNickname&, const MemberNickname&) = default;
};

}  // namespace vantro_core::db::front_dao
