/*
 * Lists the albums for the frontend and carries out the changes it asks for: creating, joining,
 * archiving, editing and linking an album to its web id. A change that touches several rows holds
 * the connection lock and runs in one transaction, so the album row and the journal entries
 * describing the change are stored together or not at all; an early return rolls back. Entries
 * about an album's own content go to its own journal, while joins and archive states go to the
 * journal of album 0, the master album. Operations that raise events do so after their write has
 * succeeded.
 */
#include "core/base/fatal.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/command/group_command.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/albums.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/queries/members.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/json/bounded.hpp"
#include "core/script/utf8.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <tuple>

namespace vantro_core::db::front_dao {
namespace {

using command::GroupCommand;
using common::append_journal_entry;
using common::new_local_log;

constexpr std::string_view unknown_order_text = "the frontend only offers the CHECKed orders";

// The album list's columns.
//
// The cover is the located copy of the highest quality, whatever its status.
// Asking for the resolutions one by one, best first (?4 original, ?5 full,
// ?6 screen, ?2 thumbnail: the order of their quality), finds it with an
// index search or a few per album instead of sorting each cover's copies;
// among several copies of one resolution the earliest stored one is taken,
// as the index gives them. The cover's thumbnail is looked up in the index of
// healthy copies; the status is written into the statement (not bound) so
// that SQLite can use that partial index.
//
// The unpushed SetOrganisation entries and the forbidden commands are each
// gathered once for all albums and joined, instead of being looked up album by
// album. Of several unpushed SetOrganisation entries of an album the earliest
// counts (the row of min(je.id) gives the value), as the first one found by
// the album's lookup did. Unpushed entries are the program's own journal
// logs, so reading the type of those of albums that are not listed costs
// only the reading. An album without forbidden commands gets "[]", and each
// album's kinds come in the primary key's order.
constexpr std::string_view list_albums_columns_sql = R"sql(
        SELECT
            a.caption,
            a.id,
            a.eco_mode,
            a.web_id,
            COALESCE(
                (SELECT fr.payload_last_known_location FROM file_resolutions fr
                 WHERE fr.file_id = cover_file.file_id AND fr.resolution = ?4
                 AND fr.payload_last_known_location IS NOT NULL LIMIT 1),
                (SELECT fr.payload_last_known_location FROM file_resolutions fr
                 WHERE fr.file_id = cover_file.file_id AND fr.resolution = ?5
                 AND fr.payload_last_known_location IS NOT NULL LIMIT 1),
                (SELECT fr.payload_last_known_location FROM file_resolutions fr
                 WHERE fr.file_id = cover_file.file_id AND fr.resolution = ?6
                 AND fr.payload_last_known_location IS NOT NULL LIMIT 1),
                (SELECT fr.payload_last_known_location FROM file_resolutions fr
                 WHERE fr.file_id = cover_file.file_id AND fr.resolution = ?2
                 AND fr.payload_last_known_location IS NOT NULL LIMIT 1)
            ) AS cover,
            (
                SELECT fr.payload_last_known_location
                FROM file_resolutions fr
                WHERE fr.file_id = cover_file.file_id
                AND fr.resolution = ?2
                AND fr.status = 'healthy'
            ) AS cover_thumbnail,
            COALESCE(a.organisation_id, unpushed.organisation_id) AS organisation_id,
            a.organisation_name,
            COALESCE(forbidden.kinds, '[]') AS forbidden_commands,
            a.is_encrypted)sql";

// The list's rows: the albums of mode ?1. The ordering key is added as the
// last column between the two parts.
constexpr std::string_view list_albums_from_sql = R"sql(
        FROM albums a
        LEFT JOIN album_files cover_file ON cover_file.id = a.cover_album_file_id
        LEFT JOIN (
            -- an unpushed SetOrganisation counts: the server attaches the album on push
            SELECT je.album_id, min(je.id), json_extract(je.content, '$.command.organisation_id') AS organisation_id
            FROM journal_entries je
            WHERE je.journal_index IS NULL
            AND je.status != 'push_denied'
            AND json_extract(je.content, '$.command.type') = ?3
            GROUP BY je.album_id
        ) unpushed ON unpushed.album_id = a.id
        LEFT JOIN (
            SELECT f.album_id, json_group_array(f.command_kind) AS kinds
            FROM album_forbidden_commands f
            GROUP BY f.album_id
        ) forbidden ON forbidden.album_id = a.id
        WHERE a.mode = ?1)sql";

// How the list is ordered: by a column of the album, ties by the album id in
// the same direction (ascending only for "oldest").
struct Ordering {
    // Pasted into the statement's text, since SQL cannot bind a column name; it must therefore
    // come from the fixed texts in ordering_of and not from input.
    std::string_view key_column;
    bool ascending = false;
};

// Also serves set_album_list_order as the test for a known order. The match is exact. A new order
// has to be added here as well as to the column's CHECK, or list_albums stops the program when it
// reads that order from config.
[[nodiscard]] std::optional<Ordering> ordering_of(std::string_view order) {
    if (order == "oldest") return Ordering{"a.join_time", true};
    if (order == "newest") return Ordering{"a.join_time", false};
    if (order == "last_activity") return Ordering{"a.last_activity", false};
    return std::nullopt;
}

// The compact array of plain ASCII strings that json_group_array writes for
// command kinds (["SetTitle","Delete"]): read without a JSON parser. Any other
// text gives none and is left to the parser, which reads it the same way.
[[nodiscard]] std::optional<std::vector<std::string>> plain_string_array(std::string_view text) {
    // The shortest accepted text is "[]", which gives an empty list and not none. The two results
    // differ for the caller: none sends the text on to the parser.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> out;
    std::size_t at = 1;
    // The place of the closing bracket, which the loop must reach exactly. For ["A","B"] this is
    // 8: the first item starts at 2 and ends at the quote at 3, the comma is at 4, the second item
    // starts at 6 and ends at 7, and the loop stops at 8.
    const std::size_t end = text.size() - 1;
    while (at < end) {
        // A comma is required before each item but the first, and an item must follow it. In
        // ["A",] the step over the comma at 4 reaches the bracket at 5, so the text is turned
        // down.
        if (!out.empty()) {
            if (text[at] != ',') return std::nullopt;
            ++at;
        }
        if (at >= end || text[at] != '"') return std::nullopt;
        const std::size_t start = ++at;
        while (at < end && text[at] != '"') {
            const auto c = static_cast<unsigned char>(text[at]);
            // Escapes would need decoding, and control or non-ASCII bytes need the parser's own
            // checks, so such a text is not read here. What remains can be copied out byte for
            // byte.
            if (c < 0x20 || c >= 0x80 || c == '\\') return std::nullopt;
            ++at;
        }
        // The text ended before a closing quote, as in ["A].
        if (at >= end) return std::nullopt;
        out.emplace_back(text.substr(start, at - start));
        ++at;
    }
    return out;
}

// Takes the short way first and falls back to the bounded parser. A space after a comma, as in
// ["A", "B"], is enough to need the fallback, so the result does not depend on how the text was
// laid out.
[[nodiscard]] std::expected<std::vector<std::string>, DbError> read_forbidden_commands(const Row& row, int column) {
    auto text = row.get<std::string>(column);
    if (!text) return std::unexpected(std::move(text).error());
    auto invalid = [&] {
        return DbError::conversion_failure("forbidden_commands",
                                           ConversionError{ConversionKind::Invalid, "not a JSON array of strings"});
    };
    if (auto kinds = plain_string_array(*text)) return std::move(*kinds);
    auto parsed = json::parse_bounded(*text);
    // Text that does not parse and JSON that is not an array give the same conversion error.
    if (!parsed || !parsed->is_array()) return std::unexpected(invalid());
    std::vector<std::string> kinds;
    for (const auto& item : *parsed) {
        // One item of another type refuses the whole column. Skipping it would hand the frontend a
        // shorter list, in which a forbidden command is missing.
        if (!item.is_string()) return std::unexpected(invalid());
        kinds.push_back(item.get<std::string>());
    }
    return kinds;
}

// The numbers are the places of the columns in list_albums_columns_sql, so both must change
// together. Column 8 is left to read_forbidden_commands, and column 10, the ordering key, is read
// by list_albums itself.
[[nodiscard]] std::expected<AlbumListItem, DbError> album_list_item(const Row& row) {
    RowReader r(row);
    AlbumListItem item;
    item.caption = r.get<std::string>(0);
    item.id = r.get<AlbumId>(1);
    item.eco_mode = r.get<bool>(2);
    item.web_id = r.get<std::optional<std::int64_t>>(3);
    item.cover = r.get<std::optional<std::string>>(4);
    item.cover_thumbnail = r.get<std::optional<std::string>>(5);
    item.organisation_id = r.get<std::optional<std::int64_t>>(6);
    item.organisation_name = r.get<std::optional<std::string>>(7);
    item.is_encrypted = r.get<bool>(9);
    // The reader keeps an error from the gets above, so one check after the last of them is
    // enough. Until it has passed, the fields of the item must not be relied on.
    if (r.error()) return std::unexpected(*r.error());
    auto forbidden = read_forbidden_commands(row, 8);
    if (!forbidden) return std::unexpected(std::move(forbidden).error());
    item.forbidden_commands = std::move(*forbidden);
    return item;
}

// The sink may be unset; the change then happens without an event.
void raise_album_list_changed(const SharedEventSink& sink) {
    if (sink) sink->album_list_changed();
}

// Runs an update whose failure must undo the whole operation.
template <typename... Ts>
[[nodiscard]] std::expected<void, PageError> update_or_error(Connection& connection, std::string_view sql, const Ts&... values) {
    // Only a failed statement is an error. The number of changed rows is not looked at, so an
    // update that matches nothing also succeeds; the callers here have found the album in the same
    // transaction first.
    auto ran = connection.execute(sql, values...);
    if (!ran) return std::unexpected(PageError::database(ran.error()));
    return {};
}

// A journal entry of the operation; its failure undoes the whole operation.
[[nodiscard]] std::expected<void, PageError> append_or_error(Connection& connection, AlbumId album_id,
                                               command::GroupCommandLog log) {
    auto appended = append_journal_entry(connection, album_id, std::move(log));
    if (!appended) return std::unexpected(PageError::database(appended.error()));
    return {};
}

}  // namespace

// The switch has no default, so a compiler can warn about a kind that was left out. The return
// after it is needed for a value outside the enumerators.
std::string to_text(const SetAlbumWebIdError& error) {
    switch (error.kind) {
        case SetAlbumWebIdError::Kind::AlbumGone:
            return "Album no longer exists";
        case SetAlbumWebIdError::Kind::WebIdTaken:
            return "This server group already belongs to another album";
        case SetAlbumWebIdError::Kind::Database:
            return error.database.to_string();
    }
    return "Album no longer exists";
}

// Gets the order from config, reads the albums of one mode, sorts small key records instead of the
// rows and finally moves the rows into place once. The order is read under a lock of its own,
// before the list's statement runs.
std::expected<std::vector<AlbumListItem>, PageError> Dao::list_albums(bool archive) const {
    const std::string order = VANTRO_TRY(get_album_list_order());
    const auto ordering = ordering_of(order);
    if (!ordering) {
        impossible(fmt::format(
            "internal error: entered unreachable code: album_list_order is CHECKed in the schema, got {}", order));
    }
    // The rows are read in the statement's own order and sorted here: sorting
    // the wide rows in SQLite costs more. A row that cannot be read stops the
    // program, the first one in the list's order, as reading the rows sorted
    // by SQLite would.
    struct Placed {
        // The sort works on these records alone. The index leads back to the row's item, or to its
        // error when the row could not be read, so the two vectors are filled independently of
        // each other.
        std::int64_t key = 0;
        std::int64_t id = 0;
        bool readable = true;
        std::size_t index = 0;  // into items, or into errors when unreadable
    };
    std::vector<AlbumListItem> items;
    std::vector<Placed> places;
    std::vector<DbError> errors;
    // The key becomes the eleventh column, index 10, placed after the fixed columns so that the
    // indexes used in album_list_item stay valid.
    const std::string sql =
        fmt::format("{},\n            {} AS order_key{}", list_albums_columns_sql, ordering->key_column,
                    list_albums_from_sql);
    // The tuple fills ?1 to ?6 by position: mode, thumbnail, the SetOrganisation type, original,
    // full and screen. Moving an entry would not fail to compile, but would look up the wrong
    // resolution or mode.
    auto read = common::select_each_helper(
        conn, sql,
        std::tuple{archive ? AlbumMode::Archived : AlbumMode::Filesystem, Resolution::Thumbnail,
                   CommandKind::SetOrganisation, Resolution::Original, Resolution::Full, Resolution::Screen},
        [&](const Row& row) {
            // Both keys are INTEGER NOT NULL columns.
            const auto integer = [&](int column) {
                const auto value = row.value(column);
                if (!value || value->type != ValueType::Integer) {
                    impossible(fmt::format("album list ordering key #{} is not an integer", column));
                }
                return value->integer;
            };
            // The index is the size of items before the push, which is where the new item will
            // stand. If the row cannot be read, the index is replaced below by a place in errors.
            Placed place{integer(10), integer(1), true, items.size()};
            auto item = album_list_item(row);
            if (item) {
                items.push_back(std::move(*item));
            } else {
                // The error is kept instead of stopping at once, because the statement's order is
                // not the list's order, and it is not known yet which bad row comes first in the
                // list.
                place.readable = false;
                place.index = errors.size();
                errors.push_back(std::move(item).error());
            }
            places.push_back(place);
        });
    // A statement that fails is reported to the page, unlike a single unreadable row, which stops
    // the program below.
    if (!read) return std::unexpected(PageError::database(read.error()));
    const bool ascending = ordering->ascending;
    // Album ids are unique, so no two records compare equal and the result is fixed although
    // std::sort is not stable. For "newest", ids 1, 2 and 3 with keys 5, 9 and 5 come out as 2, 3,
    // 1: the highest key first, then the tie with the higher id first.
    std::sort(places.begin(), places.end(), [&](const Placed& x, const Placed& y) {
        if (x.key != y.key) return ascending ? x.key < y.key : x.key > y.key;
        return ascending ? x.id < y.id : x.id > y.id;
    });
    std::vector<std::size_t> source;
    source.reserve(items.size());
    for (const Placed& place : places) {
        if (!place.readable) impossible(errors[place.index].to_string());
        // Past the check above all rows are readable, so source names each item once. If the ids
        // 1, 2, 3 of the example were read in that order, source becomes 1, 2, 0: the old index of
        // the item that belongs at each place.
        source.push_back(place.index);
    }
    common::reorder_in_place(items, source);
    return items;
}

// The result has two layers: the outer one fails on a database error, and the inner one is empty
// when there is no row. The first goes back to the caller; the second stops the program, as config
// must have its row.
std::expected<std::string, PageError> Dao::get_album_list_order() const {
    auto locked = conn.lock();
    auto order = common::detail::query_first(*locked, "select album_list_order from config", std::tuple{},
                                             [](const Row& row) { return row.get<std::string>(0); });
    if (!order) return std::unexpected(PageError::database(order.error()));
    if (!*order) impossible(fmt::format("the config row exists: {}", DbError::no_row()));
    return std::move(**order);
}

std::expected<void, PageError> Dao::set_album_list_order(std::string_view order) const {
    // The column's CHECK would refuse any other text; refuse it before writing.
    if (!ordering_of(order)) return std::unexpected(PageError::invalid(unknown_order_text));
    {
        // The block gives the lock back before the event is raised.
        auto locked = conn.lock();
        auto stored = locked->execute("update config set album_list_order = ?1", order);
        if (!stored) return std::unexpected(PageError::database(stored.error()));
    }
    raise_album_list_changed(sink);
    return {};
}

// An album for an organisation starts unencrypted whatever the user's setting says; any other
// album follows that setting. The row, its opening journal entries and the default nickname are
// stored in one transaction, so a failure at any step leaves no half-made album.
std::expected<AlbumId, PageError> Dao::create_album(std::string caption,
                                                   std::optional<std::int64_t> organisation_id) const {
    // Cut to whole milliseconds. The same value fills last_opened, join_time and last_activity, so
    // they start out equal.
    const Timestamp now = Timestamp::from_millis(now_utc().millis());
    const auto secret = crypto::AlbumSecret::random();
    // Takes the lock itself, so it runs before the transaction.
    const bool is_encrypted = organisation_id ? false : VANTRO_TRY(has_client_side_encryption_configured());

    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(PageError::database(tx.error()));
    // RETURNING hands back the new id, which the journal entries below need. The tuple holds a
    // copy of the caption, so the original is still whole when it is moved into the SetTitle
    // entry.
    auto inserted = common::detail::query_first(
        *locked,
        "insert into albums (caption, last_opened, sync_cursor, secret, mode, is_encrypted, join_time, "
        "last_activity) values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7) RETURNING id",
        std::tuple{caption, now, std::int64_t{0}, secret, AlbumMode::Filesystem, is_encrypted, now},
        [](const Row& row) { return row.get<AlbumId>(0); });
    if (!inserted) return std::unexpected(PageError::database(inserted.error()));
    if (!*inserted) impossible(fmt::format("Create will not fail: {}", DbError::no_row()));
    const AlbumId album_id = **inserted;

    VANTRO_TRY_VOID(
        append_or_error(*locked, album_id, new_local_log(GroupCommand{GroupCommand::SetTitle{std::move(caption)}})));
    if (is_encrypted) {
        VANTRO_TRY_VOID(append_or_error(*locked, album_id,
                                        new_local_log(GroupCommand{GroupCommand::EnableClientSideEncryption{}})));
    }
    // The organisation is not written to the album row. It exists only as this entry for now, and
    // list_albums shows it from there while the entry is unpushed and the row has none.
    if (organisation_id) {
        VANTRO_TRY_VOID(append_or_error(*locked, album_id,
                                        new_local_log(GroupCommand{GroupCommand::SetOrganisation{*organisation_id}})));
    }
    // Runs on the locked connection inside the open transaction, so its failure undoes the album
    // as well.
    if (auto nickname = common::apply_default_nickname(*locked, album_id); !nickname) {
        return std::unexpected(PageError::database(nickname.error()));
    }

    if (auto committed = tx->commit(); !committed) {
        return std::unexpected(PageError::database(committed.error()));
    }
    raise_album_list_changed(sink);
    return album_id;
}

// Each present field is checked and compared with what is stored, and only a real difference
// writes a row and an entry. Title, cover and nickname share one transaction: a nickname that is
// refused at the end also undoes a title written before it.
std::expected<void, PageError> Dao::save_album_settings(AlbumId album_id, SaveAlbumSettings settings) const {
    // With nothing to save, no transaction is opened and no event is raised. A request whose
    // values equal the stored ones does go on to the commit and the events.
    if (!settings.title && !settings.cover && !settings.nickname) return {};

    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(database_or_impossible(tx.error(), "begin save_album_settings tx"));

    // Every early return below leaves the database as it was: the transaction
    // guard rolls back.
    struct Current {
        // The values before the change, against which the request is compared.
        std::string caption;
        std::optional<std::int64_t> cover_album_file_id;
    };
    // The lambda returns an expected, so a column that cannot be converted comes out as an error
    // of the query and is not mistaken for a missing album.
    auto current =
        common::detail::query_first(*locked, "select caption, cover_album_file_id from albums where id = ?1",
                                    std::tuple{album_id}, [](const Row& row) -> std::expected<Current, DbError> {
                                        RowReader r(row);
                                        Current c{r.get<std::string>(0), r.get<std::optional<std::int64_t>>(1)};
                                        if (r.error()) return std::unexpected(*r.error());
                                        return c;
                                    });
    if (!current) return std::unexpected(PageError::database(current.error()));
    if (!*current) return std::unexpected(PageError::not_found(DbError::no_row().to_string()));

    std::optional<std::int64_t> cover_album_file_id;
    // The page names a file, but the album stores the id of its album_files row, so the one is
    // translated into the other. If file 9 sits in row 31 of this album, 31 is what gets stored.
    // The lookup includes the album id, so a photo of another album is not found.
    if (settings.cover) {
        auto found = common::detail::query_first(
            *locked, "select id from album_files where album_id = ?1 and file_id = ?2",
            std::tuple{album_id, *settings.cover}, [](const Row& row) { return row.get<std::int64_t>(0); });
        if (!found) return std::unexpected(PageError::database(found.error()));
        if (!*found) return std::unexpected(PageError::not_found("Selected photo is no longer in this album"));
        cover_album_file_id = **found;
    }

    // An unchanged title adds no entry, which keeps repeated saves from filling the journal.
    if (settings.title && *settings.title != (*current)->caption) {
        VANTRO_TRY_VOID(
            update_or_error(*locked, "update albums set caption = ?1 where id = ?2", *settings.title, album_id));
        VANTRO_TRY_VOID(
            append_or_error(*locked, album_id, new_local_log(GroupCommand{GroupCommand::SetTitle{*settings.title}})));
    }

    // The stored id is optional, so an album without a cover differs from any chosen one and gets
    // its first cover here.
    if (cover_album_file_id && (*current)->cover_album_file_id != cover_album_file_id) {
        VANTRO_TRY_VOID(update_or_error(*locked,
                                        "update albums set cover_album_file_id = ?1, has_cover_photo = 1 where id = ?2",
                                        *cover_album_file_id, album_id));
        VANTRO_TRY_VOID(append_or_error(*locked, album_id,
                                        new_local_log(GroupCommand{GroupCommand::SetCover{*cover_album_file_id}})));
    }

    if (settings.nickname) {
        // Stored and journaled in its trimmed form, so " Nick " is compared and saved as "Nick". A
        // nickname of spaces alone is ignored rather than clearing the stored one.
        const std::string nickname(script::utf8::trim(*settings.nickname));
        if (!nickname.empty()) {
            auto user_id =
                common::detail::query_first(*locked, "select user_id from config", std::tuple{},
                                            [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); });
            if (!user_id) {
                return std::unexpected(database_or_impossible(user_id.error(), common::nickname_needs_user_text));
            }
            // The outer check covers a missing config row, the inner one a user id that is NULL.
            // Both mean that nobody is signed in, and a nickname entry needs a user to belong to.
            if (!*user_id || !**user_id) {
                return std::unexpected(PageError::not_allowed(common::nickname_needs_user_text));
            }
            const std::int64_t user = ***user_id;

            auto stored = common::detail::query_first(
                *locked, "select nickname from members where album_id = ?1 and user_id = ?2",
                std::tuple{album_id, user}, [](const Row& row) { return row.get<std::optional<std::string>>(0); });
            if (!stored) return std::unexpected(database_or_impossible(stored.error(), "Ok"));
            // Three cases count as changed: no member row, a row whose nickname is NULL, and
            // another text. Only an equal stored text skips the write and the entry.
            const bool unchanged = *stored && **stored && ***stored == nickname;
            if (!unchanged) {
                auto upserted = common::upsert_member_nickname(*locked, album_id, user, nickname);
                if (!upserted) return std::unexpected(PageError::database(upserted.error()));
                VANTRO_TRY_VOID(append_or_error(
                    *locked, album_id, new_local_log(GroupCommand{GroupCommand::SetNickname{user, nickname}})));
            }
        }
    }

    if (auto committed = tx->commit(); !committed) return std::unexpected(PageError::database(committed.error()));
    // Raised once the commit has succeeded, so a listener is not told of a change that was rolled
    // back.
    if (sink) {
        sink->album_list_changed();
        sink->album_content_changed(album_id);
    }
    return {};
}

// Moves an album between the two modes. For an album with a web id the change is also journaled; a
// purely local one changes only its own row.
std::expected<void, PageError> Dao::set_album_archived(AlbumId album_id, bool archived) const {
    if (album_id == 0) return std::unexpected(PageError::not_allowed("The master album cannot be archived"));
    const AlbumMode wanted = archived ? AlbumMode::Archived : AlbumMode::Filesystem;

    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(PageError::database(tx.error()));

    struct Current {
        std::optional<std::int64_t> web_id;
        AlbumMode mode;
    };
    auto current =
        common::detail::query_first(*locked, "select web_id, mode from albums where id = ?1", std::tuple{album_id},
                                    [](const Row& row) -> std::expected<Current, DbError> {
                                        RowReader r(row);
                                        Current c{r.get<std::optional<std::int64_t>>(0), r.get<AlbumMode>(1)};
                                        if (r.error()) return std::unexpected(*r.error());
                                        return c;
                                    });
    if (!current) return std::unexpected(PageError::database(current.error()));
    if (!*current) return std::unexpected(PageError::not_found("Album no longer exists"));
    const auto web_id = (*current)->web_id;
    // Asking for the present mode succeeds without a write, an entry or an event, so a repeated
    // request does no harm.
    if ((*current)->mode == wanted) return {};

    // Checked before the update, because the entry below has to go into the master album's
    // journal.
    if (web_id) {
        // The master album's journal holds the archive state of online albums.
        auto master_online =
            common::detail::query_first(*locked, "select web_id is not null from albums where id = ?1",
                                        std::tuple{AlbumId{0}}, [](const Row& row) { return row.get<bool>(0); });
        if (!master_online) return std::unexpected(PageError::database(master_online.error()));
        // A missing master row and one without a web id are refused alike: in both cases the
        // archive state would have no online journal to go to.
        if (!*master_online || !**master_online) {
            return std::unexpected(PageError::not_allowed("Account archive settings are not ready yet"));
        }
    }

    VANTRO_TRY_VOID(update_or_error(*locked, "update albums set mode = ?1 where id = ?2", wanted, album_id));
    if (web_id) {
        // Goes to album 0 and names the album by its web id, not by its local id.
        VANTRO_TRY_VOID(append_or_error(
            *locked, 0, new_local_log(GroupCommand{GroupCommand::SetAlbumArchived{*web_id, archived}})));
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(PageError::database(committed.error()));
    raise_album_list_changed(sink);
    return {};
}

// Appends an entry and leaves the album row alone. While the row has no organisation, list_albums
// takes the value from the earliest entry of this type that is unpushed and not denied, so a
// second call does not change what is shown before the first is pushed.
std::expected<void, PageError> Dao::set_album_organisation(AlbumId album_id, std::int64_t organisation_id) const {
    {
        auto locked = conn.lock();
        // An entry for an album that is not there would only be refused by
        // the schema; the page is told so in its own words. The lock keeps
        // the album from going between the check and the entry.
        auto known = common::detail::query_first(*locked, "select 1 from albums where id = ?1", std::tuple{album_id},
                                                 [](const Row&) { return true; });
        if (!known) return std::unexpected(database_or_impossible(known.error(), "select album by id failed"));
        if (!*known) return std::unexpected(PageError::not_found("No such album"));
        // One entry, and a bump that only photo commands make: no transaction.
        VANTRO_TRY_VOID(append_or_error(*locked, album_id,
                                        new_local_log(GroupCommand{GroupCommand::SetOrganisation{organisation_id}})));
    }
    raise_album_list_changed(sink);
    return {};
}

// Follows the cover from the album to its album_files row and on to the file's key. The joins are
// inner ones, so the result is empty when the album does not exist as well as when it has no
// cover.
std::expected<std::optional<Checksum>, DbError> Dao::get_album_thumbnail_key(AlbumId album_id) const {
    auto locked = conn.lock();
    auto key = common::detail::query_first(
        *locked,
        "select f.key from albums a join album_files af on af.id = a.cover_album_file_id join files f on f.id = "
        "af.file_id where a.id = ?1",
        std::tuple{album_id}, [](const Row& row) { return row.get<Checksum>(0); });
    if (!key) return reported_or_impossible(std::move(key).error(), "get_album_thumbnail_key failed");
    return std::move(*key);
}

std::expected<AlbumId, PageError> Dao::join_album(std::string caption, std::int64_t web_id,
                                                 std::optional<crypto::AlbumSecret> secret, bool has_cover_photo,
                                                 bool is_encrypted) const {
    // One time for both the JoinAlbum entry and the joined album.
    const Timestamp now = now_utc();
    // Declared outside the block because the id and the created flag are still needed after the
    // lock is gone.
    common::JoinedAlbum joined;
    {
        auto locked = conn.lock();
        // One transaction: a join that fails must not leave a JoinAlbum entry
        // behind, which would be pushed for an album this device never joined
        // (and written again when the join is retried).
        auto tx = Transaction::begin(*locked);
        if (!tx) return std::unexpected(database_or_impossible(tx.error(), "begin join_album tx"));
        auto known = common::detail::query_first(*locked, "select 1 from albums where web_id = ?1", std::tuple{web_id},
                                                 [](const Row&) { return true; });
        if (!known) {
            return std::unexpected(database_or_impossible(known.error(), "select album by web_id failed"));
        }
        // An album already known by this web id gets no second JoinAlbum entry, but the join below
        // still runs for it.
        if (!*known) {
            VANTRO_TRY_VOID(append_or_error(
                *locked, 0,
                command::GroupCommandLog{now, GroupCommand{GroupCommand::JoinAlbum{web_id, secret}}, std::nullopt}));
        }
        // The entry above took a copy of the secret, so it can be moved here; the order of the two
        // steps matters for that.
        auto done = common::join_album_on_connection(*locked, std::move(caption), web_id, std::move(secret),
                                                     has_cover_photo, is_encrypted, now);
        if (!done) return std::unexpected(PageError::database(done.error()));
        joined = *done;
        if (auto committed = tx->commit(); !committed) {
            return std::unexpected(database_or_impossible(committed.error(), "commit join_album"));
        }
        // Either way one event is raised: here for an album that was already present, and after
        // the block for a new one.
        if (!joined.created && sink) sink->album_list_changed();
    }
    if (joined.created) raise_album_list_changed(sink);
    return joined.id;
}

// Links an existing album to its web id and records the join in the master album's journal, in one
// transaction. If the entry cannot be written, the web id is taken back too. No event is raised
// here.
std::expected<void, SetAlbumWebIdError> Dao::set_album_web_id(AlbumId album_id, std::int64_t web_id) const {
    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    // Turns a database error into this operation's own error type, so that the remaining steps
    // share one way out.
    const auto failed = [](const DbError& error, std::string_view stop_message) {
        return std::unexpected(
            SetAlbumWebIdError::database_failure(reported_or_impossible(error, stop_message).error()));
    };
    if (!tx) return failed(tx.error(), "begin set_album_web_id tx");
    // One statement both sets the web id and returns the secret for the entry. Since it returns a
    // row only when the album exists, no separate lookup is needed.
    auto secret = common::detail::query_first(
        *locked, "update albums set web_id=?1 where id=?2 returning secret", std::tuple{web_id, album_id},
        [](const Row& row) { return row.get<std::optional<crypto::AlbumSecret>>(0); });
    if (!secret) {
        // The unique constraint is what detects a web id that another album holds. The extended
        // code is compared because the primary one is shared by all kinds of constraint failure.
        if (secret.error().kind == DbError::Kind::Sqlite && secret.error().extended_code == SQLITE_CONSTRAINT_UNIQUE) {
            return std::unexpected(SetAlbumWebIdError::WebIdTaken);
        }
        return failed(secret.error(), "Ok");
    }
    // This tests the outer layer: no row was updated, so the album is gone. A row whose secret is
    // NULL passes, and the entry then carries no secret.
    if (!*secret) return std::unexpected(SetAlbumWebIdError::AlbumGone);
    if (auto appended = append_journal_entry(
            *locked, 0, new_local_log(GroupCommand{GroupCommand::JoinAlbum{web_id, std::move(**secret)}}));
        !appended) {
        return failed(appended.error(), "Ok");
    }
    if (auto committed = tx->commit(); !committed) return failed(committed.error(), "commit set_album_web_id");
    return {};
}

// Marks the album and appends the entry that announces it, both or neither. The present state is
// not looked at, so calling this for an album that is already encrypted appends another entry.
std::expected<void, PageError> Dao::enable_client_side_encryption(AlbumId album_id) const {
    auto locked = conn.lock();
    auto tx = Transaction::begin(*locked);
    if (!tx) return std::unexpected(database_or_impossible(tx.error(), "begin enable_client_side_encryption tx"));
    auto updated = locked->execute("update albums set is_encrypted = 1 where id = ?1", album_id);
    if (!updated) return std::unexpected(PageError::database(updated.error()));
    sink_log::sink_log_expect(updated);
    VANTRO_TRY_VOID(
        append_or_error(*locked, album_id, new_local_log(GroupCommand{GroupCommand::EnableClientSideEncryption{}})));
    if (auto committed = tx->commit(); !committed) {
        return std::unexpected(database_or_impossible(committed.error(), "commit enable_client_side_encryption"));
    }
    return {};
}

// Reads the user's setting from config, which create_album applies to new albums without an
// organisation. A missing config row stops the program instead of counting as false.
std::expected<bool, PageError> Dao::has_client_side_encryption_configured() const {
    auto locked = conn.lock();
    auto value = common::detail::query_first(*locked, "select has_client_side_encryption_configured from config",
                                             std::tuple{}, [](const Row& row) { return row.get<bool>(0); });
    if (!value) return std::unexpected(database_or_impossible(value.error(), "Ok"));
    if (!*value) impossible(fmt::format("Ok: {}", DbError::no_row()));
    return **value;
}

// An album that does not exist gives an empty optional and not an error, so the caller has to
// check both layers.
std::expected<std::optional<AlbumRow>, DbError> Dao::get_album(AlbumId album_id) const {
    auto row = common::try_get_album(conn, album_id);
    if (!row) return reported_or_impossible(std::move(row).error(), "select albums failed");
    return std::move(*row);
}

}  // namespace vantro_core::db::front_dao
