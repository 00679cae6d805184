// The journal replay: applies the entries of an album's journal that the
// read-journal step fetched from the service to the local database, and
// records each entry's outcome in its journal_entries row.
//
// Input: the album, its secret (or none) and the fetched entries, each a
// journal index with one JSON value in the wire form of
// core/command/encrypted_command.hpp. Sealed fields open under the album
// secret and, when that fails or the album has none, under the fallback
// journal key (core/command/payloads.hpp).
//
// Outcome of one entry, written to its row:
//   executed with content   the entry took effect: the command in its local
//                           form (core/command/group_command.hpp) with the
//                           entry's time and author is stored
//   executed without content  a SetFile or EditFile whose photo was not added
//                           (not an image, or the album is gone)
//   unknown_command_type    the value is not a readable wire entry
//   decrypt_failed          a sealed field opens under no key
//   corrupted_json          an opened field is not the payload it must be
//   execution_failed        the photo the command names is not in this album,
//                           or a database step of the entry could not finish
//                           for a reason other than the environment
//   (left leeched)          the database failed for an environmental reason
//                           (a full disk, ...): the replay stops there and the
//                           entry is read again after the pause
//   execution_denied        the command may not stand in this album's journal
//                           (the membership commands outside the master album)
// Every outcome but unknown_command_type and a stored content leaves the
// Error line "Journal entry JournalIndex(i) of album AlbumId(a): <Status>"
// (target vantro_core::sync::read_journal).
//
// An entry's effects and its outcome are separate writes: an entry whose
// outcome was not written stays a placeholder and is replayed again later;
// repeating an entry sets the same values again and adds no duplicates,
// except that a second Delete of the same photo ends execution_failed.
//
// Runs on the vantro-sync thread. Each database operation takes the Dao's
// lock for itself; none is held from one operation to the next, so commands
// may write between them. Events come from those operations, never from the
// replay itself; no event carries anything but an album id.
#pragma once

#include "core/base/db_error.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/command/payloads.hpp"
#include "core/command/piece_counts.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro_core::sync::read_journal {

inline constexpr std::string_view log_target = "vantro_core::sync::read_journal";

// One fetched entry: its index in the album's journal and its wire value.
using FetchedEntry = std::pair<JournalIndex, nlohmann::json>;

// Applies the entries one after the other, in the order given (the
// read-journal step sorts them by index), each completely before the next,
// and records each one's outcome. A failing entry gets its status and the
// next one follows. An environmental failure of the database (a full disk,
// an I/O error, a busy or read-only database: core/base/db_error.hpp) ends the
// replay instead: that entry and the ones after it stay placeholders
// (leeched), a Warn line names the entry, and the error is given, for the
// read step to end its pass with it and read them again after the pause.
[[nodiscard]] std::expected<void, db::DbError> apply_entries(const db::front_dao::Dao& dao, AlbumId album_id,
                                                             const std::optional<crypto::AlbumSecret>& album_secret,
                                                             std::vector<FetchedEntry> entries);

// A database step of adding a replayed photo could not finish (the file row
// could not be written, the album not read, or its pieces not scheduled).
// What was already written stays; the entry is recorded as not applied, or,
// for an environmental failure, left to be read again.
struct FileStepFailed {
    db::DbError error;
    friend bool operator==(const FileStepFailed&, const FileStepFailed&) = default;
};

// Adds the photo that a replayed SetFile or EditFile brings to the album:
// records the file (or finds the one with the same content), adds it to the
// album as a replayed addition (author and time of the entry; no local
// journal entry, cover or upload offer), and, unless the album is archived,
// wants its pieces for download: thumbnail, full, screen for TIFF, HEIC and
// AVIF; thumbnail, original for the other image kinds. Gives the album file
// id, or none when the photo was not added: its name has no image extension
// (logged at Error as "SetFile \"<name>\": unsupported payload type, skipping
// the journal entry") or the album is gone.
[[nodiscard]] std::expected<std::optional<std::int64_t>, FileStepFailed> apply_set_file(
    const command::SetFilePayload& payload, const command::PieceCounts& piece_counts, AlbumId album_id,
    std::optional<std::int64_t> author, Timestamp time, const db::front_dao::Dao& dao);

}  // namespace vantro_core::sync::read_journal
