/*
 * Writes a user's nickname into album member rows and keeps those rows in step with the default
 * nickname held in config. Changing the default spreads it to the albums that had not departed
 * from it, while a single album can also be given the stored default on its own. Both paths end in
 * the same upsert, but the single-album path appends the journal entry itself and the other hands
 * back the album ids. Both read before they write, because the stored values decide what may be
 * overwritten.
 */
#include "core/db/queries/members.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/sqlite/read_helpers.hpp"

#include <fmt/format.h>

#include <optional>
#include <tuple>

namespace vantro_core::db::common {
namespace {

constexpr std::string_view log_target = "vantro_core::db::common";

struct NicknameAndUser {
    // Empty when the column is NULL, which is not the same as a stored empty string.
    std::optional<std::string> global_nickname;
    std::optional<std::int64_t> user_id;
};

// A failure that SQLite reports is given; a value that does not read back, and
// a missing config row, stop.
[[nodiscard]] std::expected<NicknameAndUser, DbError> read_nickname_and_user(Connection& connection) {
    // The result has two layers: the outer one holds a failed query, the inner one is empty when
    // config has no row. Both are tested before the value is taken.
    auto read = detail::query_first(
        connection, "select global_nickname, user_id from config", std::tuple{},
        [](const Row& row) -> std::expected<NicknameAndUser, DbError> {
            RowReader r(row);
            NicknameAndUser value{r.get<std::optional<std::string>>(0), r.get<std::optional<std::int64_t>>(1)};
            if (r.error()) return std::unexpected(*r.error());
            return value;
        });
    if (!read) return reported_or_impossible(std::move(read).error(), "Ok");
    if (!*read) impossible(fmt::format("Ok: {}", DbError::no_row()));
    return std::move(**read);
}

}  // namespace

[[nodiscard]] std::expected<int, DbError> upsert_member_nickname(Connection& connection, AlbumId album_id, std::int64_t user_id,
                                                   std::string_view nickname) {
    // On a conflict nickname alone changes, so the other columns of an existing member row keep
    // their values; excluded.nickname is the ?3 of the insert that did not happen.
    return connection.execute(
        "INSERT INTO members (album_id, user_id, nickname) VALUES (?1, ?2, ?3) ON CONFLICT(album_id, user_id) DO "
        "UPDATE SET nickname = excluded.nickname",
        album_id, user_id, nickname);
}

[[nodiscard]] std::expected<void, DbError> set_member_nickname(Connection& connection, AlbumId album_id, std::int64_t user_id,
                                                 std::string_view nickname) {
    VANTRO_TRY_VOID(upsert_member_nickname(connection, album_id, user_id, nickname));
    return {};
}

[[nodiscard]] std::expected<std::vector<AlbumId>, PageError> set_global_nickname(Connection& connection, std::string_view nickname) {
    const auto read = read_nickname_and_user(connection);
    if (!read) return std::unexpected(PageError::database(read.error()));
    const NicknameAndUser& stored = *read;
    if (!stored.user_id) return std::unexpected(PageError::not_allowed(default_nickname_needs_user_text));
    if (stored.global_nickname && *stored.global_nickname == nickname) return std::vector<AlbumId>{};

    // The user test stands in the join condition, so an album without a member row stays in the
    // result with a null nickname. With the previous default "Ann", an album holding "Ann" and one
    // without a row are picked, and one holding "Bo" is not. Using "is" keeps the comparison valid
    // when the previous default is null.
    auto albums = detail::query_all(
        connection,
        "select a.id from albums a left join members m on m.album_id = a.id and m.user_id = ?1 where m.nickname is "
        "null or m.nickname is ?2",
        std::tuple{*stored.user_id, stored.global_nickname}, [](const Row& row) { return row.get<AlbumId>(0); });
    if (!albums) return std::unexpected(database_or_impossible(albums.error(), "Ok"));

    // The album list must be complete before this point, since it depends on member nicknames that
    // the loop below overwrites.
    if (auto updated = connection.execute("update config set global_nickname = ?1", nickname); !updated) {
        return std::unexpected(database_or_impossible(updated.error(), "Ok"));
    }
    for (AlbumId album_id : *albums) {
        if (auto set = set_member_nickname(connection, album_id, *stored.user_id, nickname); !set) {
            return std::unexpected(PageError::database(set.error()));
        }
    }
    return std::move(*albums);
}

[[nodiscard]] std::expected<void, DbError> apply_default_nickname(Connection& connection, AlbumId album_id) {
    auto global_nickname = detail::query_first(connection, "select global_nickname from config", std::tuple{},
                                               [](const Row& row) { return row.get<std::optional<std::string>>(0); });
    if (!global_nickname) return reported_or_impossible(std::move(global_nickname).error(), "Ok");
    if (!*global_nickname) impossible(fmt::format("Ok: {}", DbError::no_row()));
    // Three layers are opened in turn: the query result, the row, and the nullable column. This
    // test is for a NULL column.
    if (!**global_nickname) return {};
    const std::string nickname = std::move(***global_nickname);

    auto user_id = detail::query_first(connection, "select user_id from config", std::tuple{},
                                       [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
    if (!user_id) return reported_or_impossible(std::move(user_id).error(), nickname_needs_user_text);
    if (!*user_id || !**user_id) {
        log::warn(log_target, "{}: album {} keeps no nickname", nickname_needs_user_text, album_id);
        return {};
    }
    const std::int64_t user = ***user_id;

    auto has_nickname =
        detail::query_first(connection, "select nickname is not null from members where album_id = ?1 and user_id = ?2",
                            std::tuple{album_id, user}, [](const Row& row) { return row.get<bool>(0); });
    if (!has_nickname) {
        return reported_or_impossible(std::move(has_nickname).error(), "select member nickname failed");
    }
    // No member row leaves the outer optional empty and a row with a NULL nickname gives false;
    // both go on to the write. An empty string counts as a nickname and is kept.
    if (*has_nickname && **has_nickname) return {};

    VANTRO_TRY_VOID(set_member_nickname(connection, album_id, user, nickname));
    return append_journal_entry(
        connection, album_id, new_local_log(command::GroupCommand{command::GroupCommand::SetNickname{user, nickname}}));
}

}  // namespace vantro_core::db::common
