#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/command/group_command.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/queries/readable_lists.hpp"
#include "core/db/queries/sync_counts.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/text/log_safe.hpp"

#include <algorithm>
#include <map>

namespace vantro_core::db::front_dao {
namespace {

constexpr std::string_view log_target = "vantro_core::db::front_dao";

constexpr std::string_view no_such_album_text = "No such album";

constexpr std::string_view members_sql = "select user_id, nickname from members where album_id = ?1 order by id";

[[nodiscard]] std::expected<MemberNickname, DbError> member_nickname_row(const Row& row) {
    RowReader r(row);
    MemberNickname member{r.get<std::int64_t>(0), r.get<std::optional<std::string>>(1)};
    if (r.error()) return std::unexpected(*r.error());
    return member;
}

// A photo id looked up on the locked connection; no row gives none. A failure
// that SQLite reports is given; a value that does not read back stops.
template <typename Key>
[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> photo_id(Connection& connection,
                                                                           std::string_view sql, const Key& key) {
    auto id = common::detail::query_first(connection, sql, std::tuple{key},
                                          [](const Row& row) { return row.get<std::int64_t>(0); });
    if (!id) return reported_or_impossible(std::move(id).error(), "select photo id failed");
    return *id;
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> photo_id_of_album_file(Connection& connection,
                                                                                         std::int64_t album_file_id) {
    return photo_id(connection, "select file_id from album_files where id = ?1", album_file_id);
}

[[nodiscard]] std::expected<std::optional<std::int64_t>, DbError> photo_id_of_fingerprint(
    Connection& connection, const WebContentFingerprint& file) {
    return photo_id(connection, "select id from files where web_content_fingerprint = ?1", file);
}

using Nicknames = std::map<std::int64_t, std::optional<std::string>>;

[[nodiscard]] std::optional<std::string> nickname_of(const Nicknames& nicknames, std::optional<std::int64_t> user) {
    if (!user) return std::nullopt;
    auto it = nicknames.find(*user);
    return it == nicknames.end() ? std::nullopt : it->second;
}

// The event of one command; a photo lookup's environmental failure is given.
[[nodiscard]] std::expected<AlbumEventKind, DbError> event_kind(Connection& connection,
                                                                const command::GroupCommand& command,
                                                                const Nicknames& nicknames) {
    using C = command::GroupCommand;
    namespace e = album_event;
    return std::visit(
        [&](const auto& c) -> std::expected<AlbumEventKind, DbError> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, C::SetTitle>) {
                return e::SetTitle{c.new_title};
            } else if constexpr (std::is_same_v<T, C::SetCover>) {
                return e::SetCover{VANTRO_TRY(photo_id_of_album_file(connection, c.album_file_id))};
            } else if constexpr (std::is_same_v<T, C::SetDescription>) {
                return e::SetDescription{VANTRO_TRY(photo_id_of_album_file(connection, c.album_file_id))};
            } else if constexpr (std::is_same_v<T, C::SetFileLocal>) {
                return e::AddPhoto{VANTRO_TRY(photo_id_of_album_file(connection, c.album_file_id))};
            } else if constexpr (std::is_same_v<T, C::Delete>) {
                return e::DeletePhoto{VANTRO_TRY(photo_id_of_fingerprint(connection, c.file))};
            } else if constexpr (std::is_same_v<T, C::EditFile>) {
                return e::EditPhoto{VANTRO_TRY(photo_id_of_album_file(connection, c.album_file_id))};
            } else if constexpr (std::is_same_v<T, C::SetLost>) {
                return e::MarkLost{VANTRO_TRY(photo_id_of_fingerprint(connection, c.file))};
            } else if constexpr (std::is_same_v<T, C::SetNickname>) {
                return e::SetNickname{c.user_id, nickname_of(nicknames, c.user_id), c.value};
            } else if constexpr (std::is_same_v<T, C::SetEcoMode>) {
                return e::SetEcoMode{c.value};
            } else if constexpr (std::is_same_v<T, C::SetAlbumArchived>) {
                return e::SetArchived{c.is_archived};
            } else if constexpr (std::is_same_v<T, C::JoinAlbum>) {
                return e::Join{};
            } else if constexpr (std::is_same_v<T, C::EnableClientSideEncryption>) {
                return e::EnableEncryption{};
            } else if constexpr (std::is_same_v<T, C::SetOrganisation>) {
                return e::SetOrganisation{};
            } else if constexpr (std::is_same_v<T, C::SetOrganisationName>) {
                return e::SetOrganisationName{c.name};
            } else {
                static_assert(std::is_same_v<T, C::SetPermissions>);
                return e::SetPermissions{c.user_id, nickname_of(nicknames, c.user_id)};
            }
        },
        command.value);
}

// The nicknames an author can be shown with, as stored: the album's members'
// (by user id, ascending) and the user's global nickname. They are read as
// text only when a photo shows them, as the statement that used to choose the
// nickname for each photo read its column, and a nickname that cannot be read
// is reported under the name of that column.
struct StoredNicknames {
    std::vector<std::pair<std::int64_t, std::optional<std::string>>> members;
    std::optional<std::string> global;
};
constexpr std::string_view nickname_column =
    "coalesce(m.nickname, case when af.author_id is null then c.global_nickname end)";

// A stored TEXT value, or none for NULL; the columns read here are TEXT.
[[nodiscard]] std::optional<std::string> stored_text(const Row& row, int column) {
    const auto value = row.value(column);
    if (!value || (value->type != ValueType::Text && value->type != ValueType::Null)) {
        impossible(fmt::format("nickname column #{} holds neither text nor NULL", column));
    }
    if (value->type == ValueType::Null) return std::nullopt;
    return std::string(value->text);
}

[[nodiscard]] std::expected<StoredNicknames, DbError> read_nicknames(Connection& connection, AlbumId album) {
    StoredNicknames nicknames;
    VANTRO_TRY_VOID(common::select_each_helper_on_connection(
        connection, "select user_id, nickname from members where album_id = ?1 order by user_id", std::tuple{album},
        [&](const Row& row) {
            const auto user = row.value(0);
            if (!user || user->type != ValueType::Integer) impossible("a member's user id is not an integer");
            nicknames.members.emplace_back(user->integer, stored_text(row, 1));
        }));
    VANTRO_TRY_VOID(
        common::select_each_helper_on_connection(connection, "select global_nickname from config", std::tuple{},
                                                 [&](const Row& row) { nicknames.global = stored_text(row, 0); }));
    return nicknames;
}

// The author's nickname among the album's members, or, for a photo added here
// (no author of its own) without one, the user's global nickname.
[[nodiscard]] std::expected<std::optional<std::string>, DbError> author_nickname(const StoredNicknames& nicknames, std::int64_t author,
                                                                    bool added_here) {
    const std::optional<std::string>* chosen = nullptr;
    const auto member = std::lower_bound(nicknames.members.begin(), nicknames.members.end(), author,
                                         [](const auto& entry, std::int64_t user) { return entry.first < user; });
    if (member != nicknames.members.end() && member->first == author && member->second) {
        chosen = &member->second;
    } else if (added_here) {
        chosen = &nicknames.global;
    }
    if (chosen == nullptr || !*chosen) return std::optional<std::string>{};
    ValueRef text;
    text.type = ValueType::Text;
    text.text = **chosen;
    auto read = SqlRead<std::optional<std::string>>::read(text);
    if (!read) return std::unexpected(DbError::conversion_failure(std::string(nickname_column), read.error()));
    return std::move(*read);
}

// One row of the album content statement (see get_album_content).
[[nodiscard]] std::expected<AlbumPhoto, DbError> album_photo(const Row& row, const StoredNicknames& nicknames) {
    RowReader r(row);
    AlbumPhoto photo{
        .id = r.get<std::int64_t>(0),
        .path = r.get<std::string>(1),
        .thumbnail = r.get<std::optional<std::string>>(2),
        .resolution = r.get<Resolution>(3),
        .size = r.get<std::int64_t>(4),
        .capture_time = r.get<std::optional<Timestamp>>(5),
        .file_name = {},
        .location = {},
        .author_id = r.get<std::int64_t>(7),
        .author_nickname = {},
    };
    const bool added_here = r.get<bool>(8);
    if (r.error()) return std::unexpected(*r.error());
    auto nickname = author_nickname(nicknames, photo.author_id, added_here);
    if (!nickname) return std::unexpected(std::move(nickname).error());
    photo.author_nickname = std::move(*nickname);
    auto meta = r.get<command::FileMeta>(6);
    if (r.error()) return std::unexpected(*r.error());
    photo.file_name = std::move(meta.original_file_name);
    photo.location = meta.location;
    return photo;
}

}  // namespace

std::expected<std::vector<AlbumPhoto>, PageError> Dao::get_album_content(AlbumId album) const {
    // The shown copy is the healthy copy of the highest quality. Looking the
    // resolutions up one by one, best first (?3 original, ?4 full, ?5 screen,
    // ?2 thumbnail: the order of their quality), in the index of healthy
    // copies, finds it with an index search or a few per photo instead of
    // sorting each photo's copies; among several copies of one resolution the
    // earliest stored one is taken, for the thumbnail too: the page keys its
    // tiles by photo id, so each album file gives exactly one row. The status
    // is written into the statement (not bound) so that SQLite can use that
    // partial index. The album's few members (the user id is unique within an
    // album) and the global nickname are read once, in the same lock period,
    // and each author's nickname is found among them here rather than by a
    // search per photo in SQLite.
    //
    // The statement has no ORDER BY: sorting thousands of wide rows in SQLite
    // costs more than the lookups. The rows are put in the list's order here
    // (capture time first, newest first, then album file id). Unreadable rows
    // are skipped, with their Warn lines, in that order too.
    constexpr std::string_view sql =
        "select af.file_id, fr.payload_last_known_location, fr_thumbnail.payload_last_known_location, fr.resolution, "
        "fr.size, f.capture_time, af.meta, coalesce(af.author_id, c.user_id), af.author_id is null, af.id from "
        "config c cross join album_files af join files f on f.id = af.file_id join file_resolutions fr on fr.id = "
        "coalesce("
        "(select id from file_resolutions where file_id = af.file_id and resolution = ?3 and status = 'healthy' "
        "limit 1), "
        "(select id from file_resolutions where file_id = af.file_id and resolution = ?4 and status = 'healthy' "
        "limit 1), "
        "(select id from file_resolutions where file_id = af.file_id and resolution = ?5 and status = 'healthy' "
        "limit 1), "
        "(select id from file_resolutions where file_id = af.file_id and resolution = ?2 and status = 'healthy' "
        "limit 1)) "
        "left join file_resolutions fr_thumbnail on fr_thumbnail.id = "
        "(select id from file_resolutions where file_id = af.file_id and resolution = ?2 and status = 'healthy' "
        "limit 1) where af.album_id = ?1";

    // Each row's place in the list, and where its photo (or its error) is.
    struct Placed {
        bool has_capture_time = false;
        std::int64_t capture_time = 0;
        std::int64_t album_file_id = 0;
        bool readable = true;
        std::size_t index = 0;  // into photos, or into errors when unreadable
    };
    std::vector<AlbumPhoto> photos;
    std::vector<Placed> places;
    std::vector<DbError> errors;
    {
        auto locked = conn.lock();
        auto stored_nicknames = read_nicknames(*locked, album);
        if (!stored_nicknames) return std::unexpected(PageError::database(stored_nicknames.error()));
        const StoredNicknames& nicknames = *stored_nicknames;
        auto read = common::select_each_helper_on_connection(
            *locked, sql,
            std::tuple{album, Resolution::Thumbnail, Resolution::Original, Resolution::Full, Resolution::Screen},
            [&](const Row& row) {
                // The ordering keys: the file's capture time (an INTEGER or NULL)
                // and the album file's id (the row id).
                const auto capture_time = row.value(5);
                const auto album_file_id = row.value(9);
                if (!capture_time || !album_file_id || album_file_id->type != ValueType::Integer ||
                    (capture_time->type != ValueType::Integer && capture_time->type != ValueType::Null)) {
                    impossible("album photo ordering keys are not integers");
                }
                Placed place{capture_time->type == ValueType::Integer, capture_time->integer, album_file_id->integer,
                             true, photos.size()};
                auto photo = album_photo(row, nicknames);
                if (photo) {
                    photos.push_back(std::move(*photo));
                } else {
                    place.readable = false;
                    place.index = errors.size();
                    errors.push_back(std::move(photo).error());
                }
                places.push_back(place);
            });
        if (!read) return std::unexpected(PageError::database(read.error()));
    }

    std::stable_sort(places.begin(), places.end(), [](const Placed& x, const Placed& y) {
        if (x.has_capture_time != y.has_capture_time) return x.has_capture_time;
        if (x.capture_time != y.capture_time) return x.capture_time > y.capture_time;
        return x.album_file_id < y.album_file_id;
    });
    std::vector<std::size_t> source;
    source.reserve(photos.size());
    for (const Placed& place : places) {
        if (place.readable) {
            source.push_back(place.index);
        } else {
            log::warn(common::readable_lists_log_target, "skipped an unreadable {} row: {}", "album photo",
                      errors[place.index]);
        }
    }
    common::reorder_in_place(photos, source);
    return photos;
}

std::expected<std::vector<AlbumFileLocations>, PageError> Dao::list_album_file_locations(AlbumId album) const {
    auto listed = common::select_all_readable_helper(
        conn,
        "select af.file_id, fr_thumbnail.payload_last_known_location, fr_screen.payload_last_known_location, (select "
        "fr_full.payload_last_known_location from file_resolutions fr_full where fr_full.file_id = af.file_id and "
        "fr_full.resolution = ?4 and fr_full.status = ?6 limit 1), (select fr_original.payload_last_known_location "
        "from file_resolutions fr_original where fr_original.file_id = af.file_id and fr_original.resolution = ?5 and "
        "fr_original.status = ?6 limit 1) from album_files af left join file_resolutions fr_thumbnail on "
        "fr_thumbnail.file_id = af.file_id and fr_thumbnail.resolution = ?2 and fr_thumbnail.status = ?6 left join "
        "file_resolutions fr_screen on fr_screen.file_id = af.file_id and fr_screen.resolution = ?3 and "
        "fr_screen.status = ?6 where af.album_id = ?1 and af.removed = 0 order by af.id",
        std::tuple{album, Resolution::Thumbnail, Resolution::Screen, Resolution::Full, Resolution::Original,
                   FileResolutionStatus::Healthy},
        [](const Row& row) -> std::expected<AlbumFileLocations, DbError> {
            RowReader r(row);
            AlbumFileLocations locations{
                .file_id = r.get<std::int64_t>(0),
                .thumbnail = r.get<std::optional<std::string>>(1),
                .screen = r.get<std::optional<std::string>>(2),
                .full = r.get<std::optional<std::string>>(3),
                .original = r.get<std::optional<std::string>>(4),
            };
            if (r.error()) return std::unexpected(*r.error());
            return locations;
        },
        "album file locations");
    if (!listed) return std::unexpected(PageError::database(listed.error()));
    return std::move(*listed);
}

std::expected<std::vector<AlbumEvent>, PageError> Dao::list_album_events(AlbumId album) const {
    const auto logs = common::select_all_readable_helper(
        conn,
        "select content from journal_entries where album_id = ?1 and content is not null and status != 'push_denied' "
        "order by id desc",
        std::tuple{album},
        [](const Row& row) -> std::expected<command::GroupCommandLog, DbError> {
            auto content = row.get<std::string>(0);
            if (!content) return std::unexpected(std::move(content).error());
            auto log = command::GroupCommandLog::from_column_text(*content);
            if (!log) {
                return std::unexpected(
                    DbError::conversion_failure("content", ConversionError{ConversionKind::Invalid, log.error()}));
            }
            return std::move(*log);
        },
        "journal entry");
    if (!logs) return std::unexpected(PageError::database(logs.error()));

    auto members = VANTRO_TRY(list_members(album));
    Nicknames nicknames;
    for (auto& member : members) nicknames.insert_or_assign(member.user_id, std::move(member.nickname));

    auto locked = conn.lock();
    std::vector<AlbumEvent> events;
    events.reserve(logs->size());
    for (const auto& log : *logs) {
        auto kind = event_kind(*locked, log.command, nicknames);
        if (!kind) return std::unexpected(PageError::database(kind.error()));
        events.push_back(AlbumEvent{
            .time = log.time,
            .author_id = log.author,
            .author_nickname = nickname_of(nicknames, log.author),
            .kind = std::move(*kind),
        });
    }
    return events;
}

std::expected<std::vector<MemberNickname>, PageError> Dao::list_members(AlbumId album) const {
    auto members =
        common::select_all_readable_helper(conn, members_sql, std::tuple{album}, member_nickname_row, "member");
    if (!members) return std::unexpected(PageError::database(members.error()));
    return std::move(*members);
}

std::expected<std::vector<MemberNickname>, PageError> Dao::list_known_users() const {
    auto users = common::select_all_readable_helper(
        conn,
        "select user_id, max(nickname) from members where user_id != (select user_id from config) group by user_id "
        "order by user_id",
        std::tuple{}, member_nickname_row, "known user");
    if (!users) return std::unexpected(PageError::database(users.error()));
    return std::move(*users);
}

namespace {

// An insert refused because the album is not there: the file is not queued,
// nothing else is wrong.
bool is_missing_album(const DbError& error) {
    return error.kind == DbError::Kind::Sqlite && error.extended_code == SQLITE_CONSTRAINT_FOREIGNKEY;
}

// One pending file on a connection whose lock the caller holds.
std::expected<Dao::Queued, DbError> insert_pending_file(Connection& connection, AlbumId album,
                                                        const std::filesystem::path& path) {
    // Stored text must name the file again when read back: a path whose bytes
    // are not UTF-8 would come back as another path.
    if (!is_valid_utf8(path.native())) {
        log::warn(log_target, "refused to queue a path that is not valid UTF-8: {}", text::log_safe(path));
        return Dao::Queued::Refused;
    }
    auto inserted = connection.execute("insert into pending_files (album_id, path) values (?1, ?2)", album, path.native());
    if (inserted) return Dao::Queued::Stored;
    if (is_missing_album(inserted.error())) {
        sink_log::sink_log_expect(inserted);
        return Dao::Queued::Refused;
    }
    return std::unexpected(std::move(inserted).error());
}

std::expected<bool, DbError> album_exists(Connection& connection, AlbumId album) {
    auto found = common::detail::query_first(connection, "select 1 from albums where id = ?1", std::tuple{album},
                                             [](const Row&) { return true; });
    if (!found) return std::unexpected(std::move(found).error());
    return found->has_value();
}

}  // namespace

std::expected<Dao::Queued, PageError> Dao::add_pending_file(AlbumId album, const std::filesystem::path& path) const {
    auto locked = conn.lock();
    auto queued = insert_pending_file(*locked, album, path);
    if (!queued) return std::unexpected(PageError::database(queued.error()));
    return *queued;
}

std::expected<std::uint64_t, PageError> Dao::add_pending_files(AlbumId album,
                                                               std::span<const std::filesystem::path> paths) const {
    auto locked = conn.lock();
    auto transaction = Transaction::begin(*locked);
    if (!transaction) return std::unexpected(PageError::database(transaction.error()));
    // Checked inside the transaction: the album cannot go away between the
    // check and the inserts.
    auto exists = album_exists(*locked, album);
    if (!exists) return std::unexpected(PageError::database(exists.error()));
    if (!*exists) return std::unexpected(PageError::not_found(no_such_album_text));
    std::uint64_t stored = 0;
    for (const std::filesystem::path& path : paths) {
        auto queued = insert_pending_file(*locked, album, path);
        if (!queued) return std::unexpected(PageError::database(queued.error()));
        if (*queued == Queued::Stored) ++stored;
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(PageError::database(committed.error()));
    }
    return stored;
}

std::expected<bool, PageError> Dao::has_album(AlbumId album) const {
    auto exists = album_exists(*conn.lock(), album);
    if (!exists) return std::unexpected(PageError::database(exists.error()));
    return *exists;
}

std::expected<void, PageError> Dao::schedule_download_best_resolution_for_all_files() const {
    auto locked = conn.lock();
    auto transaction = Transaction::begin(*locked);
    if (!transaction) {
        return std::unexpected(
            database_or_impossible(transaction.error(), "begin schedule_download_best_resolution_for_all_files tx"));
    }
    const auto files = common::detail::query_all(*locked, "select id from files", std::tuple{},
                                                 [](const Row& row) { return row.get<FileId>(0); });
    if (!files) return std::unexpected(database_or_impossible(files.error(), "select files failed"));
    for (FileId file : *files) {
        if (auto scheduled = common::schedule_best_resolution_download(*locked, file); !scheduled) {
            return std::unexpected(PageError::database(scheduled.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) {
        return std::unexpected(
            database_or_impossible(committed.error(), "commit schedule_download_best_resolution_for_all_files tx"));
    }
    return {};
}

std::expected<SyncCounts, PageError> Dao::get_sync_counts() const {
    auto counts = common::count_sync_counts(*conn.lock(), now_utc());
    if (!counts) return std::unexpected(database_or_impossible(counts.error(), "select sync counts failed"));
    return *counts;
}

}  // namespace vantro_core::db::front_dao
