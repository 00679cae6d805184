// The database side of the sync engine's append-journal step. Each function is
// one lock period of its own; a command may write between two of them.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/event_sink.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/group_command.hpp"
#include "core/command/piece_counts.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantro_core::sync::append_journal::dao {

struct AlbumToPush {
    AlbumId id = 0;
    std::int64_t web_id = 0;
    std::optional<crypto::AlbumSecret> secret;
    bool is_encrypted = false;
    friend bool operator==(const AlbumToPush&, const AlbumToPush&) = default;
};

// The online album with the most entries not yet pushed (entries the server
// refused excluded) whose secret is known when it is encrypted, or none. Ties
// go to whichever album SQLite gives first.
[[nodiscard]] std::expected<std::optional<AlbumToPush>, db::DbError> album_with_most_unpushed_entries(
    const db::SharedConnection& connection);

struct UnpushedEntry {
    std::int64_t id = 0;  // row id in journal_entries
    // The stored log, or why it does not read (a NULL or unreadable content,
    // which only a hand-made row can hold).
    std::expected<command::GroupCommandLog, std::string> log;
    friend bool operator==(const UnpushedEntry&, const UnpushedEntry&) = default;
};

// The album's entries not yet pushed, oldest first, at most 100. A content
// that does not read is handed over as such, for the step to set aside.
[[nodiscard]] std::expected<std::vector<UnpushedEntry>, db::DbError> unpushed_entries(
    const db::SharedConnection& connection, AlbumId album);

struct AlbumFileFacts {
    command::FileMeta meta;
    Checksum key;  // the file's content key
    command::PieceCounts piece_counts;
    friend bool operator==(const AlbumFileFacts&, const AlbumFileFacts&) = default;
};

// A stored row whose values do not read: which table, which row, and why.
struct UnreadableRow {
    std::string table;
    std::int64_t id = 0;
    std::string reason;
    friend bool operator==(const UnreadableRow&, const UnreadableRow&) = default;
};

// The facts of one album file, or the row (of album_files: its meta; of
// files: its key or piece counts) that does not read.
using AlbumFileFactsOrUnreadable = std::expected<AlbumFileFacts, UnreadableRow>;

// The meta, content key and piece counts of each album file named, in one
// query: the album files found, by id (an id given twice is read once; a gone
// album file is absent). A row that does not read is answered as such, for
// the step to keep its entry out of the push; the other album files are read
// all the same.
[[nodiscard]] std::expected<std::map<std::int64_t, AlbumFileFactsOrUnreadable>, db::DbError>
album_files_meta_key_and_piece_counts(const db::SharedConnection& connection,
                                      std::span<const std::int64_t> album_file_ids);

// ---- Writes ---------------------------------------------------------------------
//
// Each write is one lock period of its own. Failure rules: a statement that
// must change exactly one row and changes another number is logged by
// vantro_core::sink_log ("Ignoring an unexpected value {}") and the write goes
// on; a failed statement (or BEGIN, or COMMIT) is given to the caller, the
// transaction of the write, if any, rolled back, so nothing of it stays. None
// stops the program.

// Deletes a waiting entry whose album file went before it could be pushed.
// Changed rows other than one are logged.
[[nodiscard]] std::expected<void, db::DbError> delete_entry(const db::SharedConnection& connection,
                                                            std::int64_t entry_id);

// Marks a waiting entry 'push_denied' for good: it holds a command that can
// never be sent (see the step). Changed rows other than one are logged.
[[nodiscard]] std::expected<void, db::DbError> mark_entry_unpushable(const db::SharedConnection& connection,
                                                                     std::int64_t entry_id);

// The service appended the sent entries from journal index `first_index` on.
// In one transaction: a placeholder for every index above the highest known
// one up to first_index - 1 (entries other devices pushed meanwhile; all of
// them, however many calls of the bounded insert it takes), then for
// the k-th sent id (from 0) the content-less placeholder at first_index + k,
// if any, goes and the entry takes that index with status executed.
[[nodiscard]] std::expected<void, db::DbError> record_push(const db::SharedConnection& connection, AlbumId album,
                                                           std::int32_t first_index,
                                                           std::span<const std::int64_t> sent_ids);

// The album belongs to that organisation from now on. Changed rows other than
// one are logged.
[[nodiscard]] std::expected<void, db::DbError> set_album_organisation(const db::SharedConnection& connection,
                                                                      AlbumId album, std::int64_t organisation_id);

// The service refused `kinds` in the album. In one transaction: the entries
// become 'push_denied' (each counted), the kinds are forbidden in the album
// (a kind already forbidden, or given twice, is kept once) and, when one of
// them is EnableClientSideEncryption, the album is no longer encrypted (so its
// later entries are sealed with the fallback key; counted). After the commit
// raises album_list_changed, which carries both. A failure raises nothing.
[[nodiscard]] std::expected<void, db::DbError> deny_push(const db::front_dao::Dao& dao, AlbumId album,
                                                         std::span<const std::int64_t> entry_ids,
                                                         std::span<const CommandKind> kinds);

}  // namespace vantro_core::sync::append_journal::dao
