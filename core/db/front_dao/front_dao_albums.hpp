// Records of the album operations of the Dao: the album list, the album
// settings the page saves, and how giving an album its server group id fails.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/event_sink.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro_core::db::front_dao {

// The orders of the album list, as stored in config.album_list_order.
inline constexpr std::string_view album_list_orders[] = {"oldest", "newest", "last_activity"};

// One album of the album list.
struct AlbumListItem {
    AlbumId id = 0;
    std::optional<std::int64_t> web_id;  // the server group id; none while the album is only local
    std::string caption;
    std::optional<std::string> cover;            // best stored copy of the cover photo that has a location
    std::optional<std::string> cover_thumbnail;  // healthy thumbnail copy of the cover photo
    bool eco_mode = false;
    std::optional<std::int64_t> organisation_id;  // the column, else an unpushed SetOrganisation entry
    std::optional<std::string> organisation_name;
    std::vector<std::string> forbidden_commands;  // CommandKind names the user may not use here
    bool is_encrypted = false;
    friend bool operator==(const AlbumListItem&, const AlbumListItem&) = default;
};

// What the page saves of one album; an absent field leaves that setting as it is.
struct SaveAlbumSettings {
    std::optional<std::string> title;
    std::optional<std::int64_t> cover;  // a FileId that must be in the album
    std::optional<std::string> nickname;
};

// Why an album could not be given its server group id: a refusal (AlbumGone,
// WebIdTaken), or a failed statement (Database, with the error) that rolled
// the change back.
struct SetAlbumWebIdError {
    enum class Kind {
        AlbumGone,   // the album has no row (any more)
        WebIdTaken,  // another album already has that server group id
        Database,    // a full disk, an I/O error, a busy database, ...
    };
    Kind kind = Kind::AlbumGone;
    DbError database;  // Database: the failure

    static const SetAlbumWebIdError AlbumGone;
    static const SetAlbumWebIdError WebIdTaken;
    static SetAlbumWebIdError database_failure(DbError error) { return {Kind::Database, std::move(error)}; }

    friend bool operator==(const SetAlbumWebIdError&, const SetAlbumWebIdError&) = default;
};
inline const SetAlbumWebIdError SetAlbumWebIdError::AlbumGone{SetAlbumWebIdError::Kind::AlbumGone, {}};
inline const SetAlbumWebIdError SetAlbumWebIdError::WebIdTaken{SetAlbumWebIdError::Kind::WebIdTaken, {}};

// "Album no longer exists"; "This server group already belongs to another
// album"; for a database failure, the DbError's text.
std::string to_text(const SetAlbumWebIdError& error);

}  // namespace vantro_core::db::front_dao
