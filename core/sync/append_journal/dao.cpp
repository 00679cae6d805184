#include "core/sync/append_journal/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <sqlite3.h>

#include <algorithm>

namespace vantro_core::sync::append_journal::dao {

using db::Row;

[[nodiscard]] std::expected<std::optional<AlbumToPush>, db::DbError> album_with_most_unpushed_entries(
    const db::SharedConnection& connection) {
    return db::common::select_at_most_one_helper(
        connection,
        "select a.id, a.web_id, a.secret, a.is_encrypted\n"
        "from journal_entries je\n"
        "join albums a on a.id = je.album_id\n"
        "where\n"
        "je.journal_index is null\n"
        "and je.status != 'push_denied'\n"
        "and a.web_id is not null\n"
        "and (a.is_encrypted == 0 or a.secret is not null)\n"
        "group by je.album_id\n"
        "order by count(*) desc\n"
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

[[nodiscard]] std::expected<std::optional<AlbumFileFacts>, db::DbError> album_file_meta_key_and_piece_counts(
    const db::SharedConnection& connection, std::int64_t album_file_id) {
    return db::common::select_at_most_one_helper(
        connection,
        "select af.meta, f.key, f.piece_counts\n"
        "from album_files af\n"
        "join files f on f.id = af.file_id\n"
        "where af.id = ?1",
        std::tuple{album_file_id}, [](const Row& row) -> std::expected<AlbumFileFacts, db::DbError> {
            db::RowReader r(row);
            AlbumFileFacts facts{r.get<command::FileMeta>(0), r.get<Checksum>(1), {}};
            const auto counts_text = r.get<std::string>(2);
            if (r.error()) return std::unexpected(*r.error());
            if (auto counts = command::PieceCounts::parse_json(counts_text)) facts.piece_counts = std::move(*counts);
            return facts;
        });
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
    // Compiled once per batch, run once per entry: compiling dominates the
    // cost of these small statements.
    auto remove_placeholder = VANTRO_TRY(locked->prepare(
        "delete from journal_entries where album_id = ?1 and journal_index = ?2 and content is null"));
    auto set_index =
        VANTRO_TRY(locked->prepare("update journal_entries set journal_index = ?1, status = ?2 where id = ?3"));
    // In 64 bits: a first index near the top of the 32-bit range cannot overflow.
    std::int64_t index = first_index;
    for (const std::int64_t id : sent_ids) {
        sqlite3_reset(remove_placeholder.raw());
        VANTRO_TRY_VOID(remove_placeholder.bind_all(album, index));
        VANTRO_TRY_VOID(remove_placeholder.run());
        sqlite3_reset(set_index.raw());
        VANTRO_TRY_VOID(set_index.bind_all(index, JournalEntryStatus::Executed, id));
        VANTRO_TRY_VOID(set_index.run());
        ++index;
    }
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
