// The database side of the read-journal step: the reads that choose which
// journal entries to fetch, and the small writes through which the journal
// replay (replay.hpp) applies each fetched entry.
//
// Every function is one lock period of its own (one statement, or one short
// transaction), so a command may write between two of them and one entry's
// effects are not atomic as a whole. Events go to the Dao's sink after the
// lock is released, on the calling thread (the vantro-sync thread).
//
// Error rules, as each function says:
//   logged   a failed statement is logged by vantro_core::sink_log as
//            "Ignored error: {}" and the function carries on;
//   counted  the statement must change exactly one row; any other count, or
//            an error, is logged by vantro_core::sink_log and ignored;
//   logged here  logged at Warn as "Ignored error: {}" under this module's
//            target, vantro_core::sync::read_journal::dao.
// None of them stops the program, except where join_album_recovering's own
// rules (db::common::join_album, core/db/queries/albums.hpp) say so. A
// function whose transaction cannot run to its end (a failed BEGIN,
// statement, read, prune or COMMIT) rolls back, logs here and gives the
// error; nothing of it stays.
// An environmental failure (a full disk, an I/O error, a busy or read-only
// database: core/base/db_error.hpp) is never only logged: every function gives
// it, so that the replay leaves the entry a placeholder and ends the read
// step with it.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/group_command.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::sync::read_journal::dao {

inline constexpr std::string_view log_target = "vantro_core::sync::read_journal::dao";

// The caption of an album created by a replayed join, until its own journal's
// title arrives.
inline constexpr std::string_view recovering_caption = "Recovering...";

// ---- Choosing what to read ---------------------------------------------------

// The online album with the most placeholder entries still to read, or none.
// Ties go to whichever album SQLite gives first.
[[nodiscard]] std::expected<std::optional<AlbumId>, db::DbError> album_with_most_leeched_entries(
    const db::SharedConnection& connection);

struct AlbumKeys {
    std::int64_t web_id = 0;  // the album's server group id
    std::optional<crypto::AlbumSecret> secret;
    friend bool operator==(const AlbumKeys&, const AlbumKeys&) = default;
};

// The server group id and secret of an online album, or none when the album
// is gone.
[[nodiscard]] std::expected<std::optional<AlbumKeys>, db::DbError> album_web_id_and_secret(
    const db::SharedConnection& connection, AlbumId album);

// The journal indexes of the album's placeholder entries, smallest first, at
// most 100.
[[nodiscard]] std::expected<std::vector<JournalIndex>, db::DbError> leeched_indexes(
    const db::SharedConnection& connection, AlbumId album);

// ---- Recording an entry's outcome ----------------------------------------------

using db::front_dao::Dao;

// Sets the status of the entry (album, journal index); content stays as it
// is. Counted; an environmental failure is given. No event.
[[nodiscard]] std::expected<void, db::DbError> set_entry_status(const Dao& dao, AlbumId album, JournalIndex index,
                                                  JournalEntryStatus status);

// In one transaction: stores the log's JSON text as the entry's content with
// status executed (counted: an index without row changes nothing and is
// logged), and moves the album's last activity up to the log's time for the
// photo commands (SetFileLocal, EditFile). After the commit raises
// album_list_changed, for every command. A failed BEGIN or COMMIT is logged
// here, as is a failed update; nothing of it stays, no event is raised and the
// error is given.
[[nodiscard]] std::expected<void, db::DbError> store_entry_content(const Dao& dao, AlbumId album, JournalIndex index,
                                                     const command::GroupCommandLog& log);

// ---- Effects of replayed commands ----------------------------------------------

// Makes the user a member of the album; a member already there stays as is.
// Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> add_member(const Dao& dao, AlbumId album, std::int64_t user_id);

// The signed-in user's id, or none when none is stored. A failed read is
// answered (the replay ends its step on an environmental one). No event.
[[nodiscard]] std::expected<std::optional<std::int64_t>, db::DbError> signed_in_user_id(const Dao& dao);

// The album file of `album` whose file has that fingerprint, or the error:
// no such album file is DbError::no_row(). Nothing is logged. No event.
[[nodiscard]] std::expected<std::int64_t, db::DbError> album_file_id_by_fingerprint(const Dao& dao,
                                                                      const WebContentFingerprint& fingerprint,
                                                                      AlbumId album);

// Sets the album's caption. Logged. Raises album_list_changed, then
// album_content_changed(album), in every case.
[[nodiscard]] std::expected<void, db::DbError> set_caption(const Dao& dao, AlbumId album, std::string_view caption);

// Makes the album file the cover of its album. On success raises
// album_list_changed, then album_content_changed(that album); an album file
// that no longer exists, or a failure, is logged here and raises nothing.
[[nodiscard]] std::expected<void, db::DbError> set_cover(const Dao& dao, std::int64_t album_file_id);

// Sets (none: clears) the description of an album file. On success raises
// album_content_changed(its album); an album file that no longer exists, or a
// failure, is logged here and raises nothing.
[[nodiscard]] std::expected<void, db::DbError> set_description(const Dao& dao, std::int64_t album_file_id,
                                                 const std::optional<std::string>& description);

// In one transaction: removes the album file (counted) and prunes its file
// (core/db/queries/files.hpp: copies are detached for the sync engine's delete
// step, never deleted from disk here). An album file that is already gone
// changes nothing and is no error. After a removal raises
// album_content_changed(its album). A failed BEGIN, read, prune or COMMIT is
// logged here and given; nothing of the transaction stays.
[[nodiscard]] std::expected<void, db::DbError> apply_delete(const Dao& dao, std::int64_t album_file_id);

// Inserts the member or replaces its nickname (logged by
// db::common::set_member_nickname). No event.
[[nodiscard]] std::expected<void, db::DbError> set_member_nickname(const Dao& dao, AlbumId album, std::int64_t user_id,
                                                     std::string_view nickname);

// Sets the user's default nickname (config.global_nickname) and nothing
// else. Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> set_global_nickname(const Dao& dao, std::string_view nickname);

// Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> set_eco_mode(const Dao& dao, AlbumId album, bool value);

// Sets the mode of the album with that server group id: archived, or
// filesystem when not archived. Logged. Raises album_list_changed in every
// case.
[[nodiscard]] std::expected<void, db::DbError> set_album_mode_by_web_id(const Dao& dao, std::int64_t web_id, bool archived);

// db::common::join_album with the caption recovering_caption, has cover
// photo true (a new album does not take its first replayed photo as cover)
// and not encrypted (until its own journal says so); join time and last
// activity are the entry's time. A known album only becomes a filesystem
// album again. Raises album_list_changed. Gives the local album id.
[[nodiscard]] std::expected<AlbumId, db::DbError> join_album_recovering(const Dao& dao, std::int64_t web_id,
                                                          std::optional<crypto::AlbumSecret> secret,
                                                          Timestamp join_time);

// Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> set_encrypted(const Dao& dao, AlbumId album, bool value);
// Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> set_organisation(const Dao& dao, AlbumId album, std::int64_t organisation_id);
// Logged. No event.
[[nodiscard]] std::expected<void, db::DbError> set_organisation_name(const Dao& dao, AlbumId album, std::string_view name);

// Replaces the album's forbidden command kinds by `kinds` (duplicates stored
// once; empty clears them), in one transaction. After
// the commit raises album_list_changed (the album list carries the kinds). A
// failed BEGIN, DELETE, INSERT or COMMIT is logged here and given; nothing
// stays, so the album keeps the kinds it had.
[[nodiscard]] std::expected<void, db::DbError> set_forbidden_commands(const Dao& dao, AlbumId album,
                                                        std::span<const CommandKind> kinds);

// In one transaction: every piece of that resolution of the album file's file
// becomes wanted for download (pieces already known stay as they are). An
// album file that is gone changes nothing and is no error. No event. A
// failed BEGIN, read, insert or COMMIT is logged here and given; nothing
// stays.
[[nodiscard]] std::expected<void, db::DbError> schedule_album_file_pieces(const Dao& dao, std::int64_t album_file_id,
                                                            Resolution resolution);

}  // namespace vantro_core::sync::read_journal::dao
