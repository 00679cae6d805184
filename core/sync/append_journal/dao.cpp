#include "core/sync/append_journal/dao.hpp"

#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>

namespace vantro_core::sync::append_journal::dao {

using db::Row;

[[nodiscard]] std::expected<std::optional<AlbumToPush>, db::DbError> album_with_most_unpushed_entries(
    const db::SharedConnection& connection) {
    return db::common::select_at_most_one_helper(
        connection,
        // Counted per album first, then joined: joined first, the album row
        // would be looked up once per waiting entry.
        "select a.id, a.web_id, a.secret, a.is_encrypted\n"
        "from (\n"
        "  select album_id, count(*) as waiting\n"
        "  from journal_entries\n"
        "  where journal_index is null and status != 'push_denied'\n"
        "  group by album_id\n"
        ") je\n"
        "join albums a on a.id = je.album_id\n"
        "where\n"
        "a.web_id is not null\n"
        "and (a.is_encrypted == 0 or a.secret is not null)\n"
        "order by je.waiting desc\n"
        "limit 1",
        std::tuple{}, [](const Row& row) -> std::expected<AlbumToPush, db::DbError> {
            db::RowReader r(row);
            AlbumToPush album{r.get<AlbumId>(0), r.get<std::int64_t>(1),
                              r.get<std::optional<crypto::AlbumSecret>>(2), r.get<bool>(3)};
            if (r.error()) return std::unexpected(*r.error());
            return album;
        });
}

[[nodiscard]] std::expected<std::vector<UnpushedEntry>, db::DbError> unpushed_entries(const db::SharedConnection& connection,
                                                                        AlbumId album) {
    return db::common::select_all_helper(
        connection,
        "select id, content\n"
        "from journal_entries\n"
        "where album_id = ?1 and journal_index is null and status != 'push_denied'\n"
        "order by id asc\n"
        "limit 100",
        std::tuple{album}, [](const Row& row) -> std::expected<UnpushedEntry, db::DbError> {
            auto id = row.get<std::int64_t>(0);
            if (!id) return std::unexpected(std::move(id).error());
            auto content = row.get<std::optional<std::string>>(1);
            if (!content) return UnpushedEntry{*id, std::unexpected(std::move(content).error().to_string())};
            if (!*content) return UnpushedEntry{*id, std::unexpected(std::string("no content"))};
            return UnpushedEntry{*id, command::GroupCommandLog::from_column_text(**content)};
        });
}

[[nodiscard]] std::expected<std::map<std::int64_t, AlbumFileFactsOrUnreadable>, db::DbError>
album_files_meta_key_and_piece_counts(const db::SharedConnection& connection,
                                      std::span<const std::int64_t> album_file_ids) {
    std::map<std::int64_t, AlbumFileFactsOrUnreadable> found;
    if (album_file_ids.empty()) return found;
    // One statement for the whole batch, the ids as a JSON array: compiled
    // and run once per album file, the query's start and end (its read lock
    // included) cost more than the read itself.
    auto rows = db::common::select_all_helper(
        connection,
        "select af.id, af.meta, f.id, f.key, f.piece_counts\n"
        "from album_files af\n"
        "join files f on f.id = af.file_id\n"
        "where af.id in (select value from json_each(?1))",
        std::tuple{fmt::format("[{}]", fmt::join(album_file_ids, ","))},
        [](const Row& row) -> std::expected<std::pair<std::int64_t, AlbumFileFactsOrUnreadable>, db::DbError> {
            // Both ids are integer primary keys: they always read.
            db::RowReader ids(row);
            const auto id = ids.get<std::int64_t>(0);
            const auto file_id = ids.get<std::int64_t>(2);
            if (ids.error()) return std::unexpected(*ids.error());
            const auto unreadable = [&](std::string table, std::int64_t row_id, std::string reason) {
                return std::pair{id, AlbumFileFactsOrUnreadable(std::unexpected(
                                         UnreadableRow{std::move(table), row_id, std::move(reason)}))};
            };
            auto meta = row.get<command::FileMeta>(1);
            if (!meta) return unreadable("album_files", id, meta.error().to_string());
            auto key = row.get<Checksum>(3);
            if (!key) return unreadable("files", file_id, key.error().to_string());
            auto counts_text = row.get<std::string>(4);
            if (!counts_text) return unreadable("files", file_id, counts_text.error().to_string());
            auto counts = command::PieceCounts::parse_json(*counts_text);
            if (!counts) return unreadable("files", file_id, "piece_counts: " + counts.error().text());
            return std::pair{id, AlbumFileFactsOrUnreadable(
                                     AlbumFileFacts{std::move(*meta), *key, std::move(*counts)})};
        });
    if (!rows) return std::unexpected(std::move(rows).error());
    for (auto& [id, facts] : *rows) found.emplace(id, std::move(facts));
    return found;
}


// ---- Writes ---------------------------------------------------------------------

[[nodiscard]] std::expected<void, db::DbError> delete_entry(const db::SharedConnection& connection,
                                                            std::int64_t entry_id) {
    auto locked = connection.lock();
    const int deleted = VANTRO_TRY(locked->execute("delete from journal_entries where id = ?1", entry_id));
    sink_log::sink_log_expect(deleted);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> mark_entry_unpushable(const db::SharedConnection& connection,
                                                                     std::int64_t entry_id) {
    auto locked = connection.lock();
    const int updated = VANTRO_TRY(locked->execute("update journal_entries set status = ?1 where id = ?2",
                                                   JournalEntryStatus::PushDenied, entry_id));
    sink_log::sink_log_expect(updated);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> record_push(const db::SharedConnection& connection, AlbumId album,
                                                           std::int32_t first_index,
                                                           std::span<const std::int64_t> sent_ids) {
    auto locked = connection.lock();
    // The guard rolls back on every early return.
    auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
    // Every index below the batch needs its placeholder now: once the batch
    // holds higher indexes, no later report fills a gap below them, so a run
    // cut short by the bound must go on here.
    while (!VANTRO_TRY(db::common::try_insert_leeching_entries(*locked, album, first_index))) {
    }
    // The placeholders at the batch's indexes go in one statement.
    // In 64 bits: a first index near the top of the 32-bit range cannot overflow.
    const std::int64_t end_index = std::int64_t{first_index} + static_cast<std::int64_t>(sent_ids.size());
    VANTRO_TRY_VOID(locked->execute(
        "delete from journal_entries where album_id = ?1 and journal_index >= ?2 and journal_index < ?3 "
        "and content is null",
        album, std::int64_t{first_index}, end_index));
    // The entries take their indexes in one statement too: the k-th id of the
    // array (json_each numbers them from 0) takes first_index + k. Run once
    // per entry, the statement's own start and end cost more than its row.
    VANTRO_TRY_VOID(locked->execute(
        "update journal_entries set journal_index = ?2 + sent.key, status = ?3 "
        "from json_each(?1) as sent where journal_entries.id = sent.value",
        fmt::format("[{}]", fmt::join(sent_ids, ",")), std::int64_t{first_index}, JournalEntryStatus::Executed));
    VANTRO_TRY_VOID(tx.commit());
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> set_album_organisation(const db::SharedConnection& connection,
                                                                      AlbumId album, std::int64_t organisation_id) {
    auto locked = connection.lock();
    const int updated = VANTRO_TRY(
        locked->execute("update albums set organisation_id = ?1 where id = ?2", organisation_id, album));
    sink_log::sink_log_expect(updated);
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> deny_push(const db::front_dao::Dao& dao, AlbumId album,
                                                         std::span<const std::int64_t> entry_ids,
                                                         std::span<const CommandKind> kinds) {
    {
        auto locked = dao.conn.lock();
        auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
        for (const std::int64_t id : entry_ids) {
            const int updated = VANTRO_TRY(locked->execute("update journal_entries set status = ?1 where id = ?2",
                                                           JournalEntryStatus::PushDenied, id));
            sink_log::sink_log_expect(updated);
        }
        for (const CommandKind kind : kinds) {
            VANTRO_TRY_VOID(locked->execute(
                "insert or ignore into album_forbidden_commands (album_id, command_kind) values (?1, ?2)", album,
                kind));
        }
        if (std::ranges::find(kinds, CommandKind::EnableClientSideEncryption) != kinds.end()) {
            const int updated = VANTRO_TRY(locked->execute("update albums set is_encrypted = 0 where id = ?1", album));
            sink_log::sink_log_expect(updated);
        }
        VANTRO_TRY_VOID(tx.commit());
    }
    // After the lock is released: the sink may read the database again.
    if (dao.sink) dao.sink->album_list_changed();
    return {};
}
}  // namespace vantro_core::sync::append_journal::dao
