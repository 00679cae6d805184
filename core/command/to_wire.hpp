// Turning an unpushed local journal entry (GroupCommandLog) into the entry
// that is pushed to the service (EncryptedCommandLog).
//
// The time and author are copied unchanged. Commands map as follows:
//   SetTitle          -> SetTitle          content: sealed SetTitlePayload
//   SetCover          -> SetCover          file: fingerprint of the album file's key
//   SetDescription    -> SetDescription    file as for SetCover; content: sealed SetDescriptionPayload
//   SetFileLocal      -> SetFile           content: sealed SetFilePayload {file key, album file's meta};
//                                          piece_counts: the file's piece counts
//   Delete, SetLost, SetEcoMode, EnableClientSideEncryption, SetOrganisation -> the same, copied
//   EditFile          -> EditFile          file copied; content and piece_counts as for SetFile
//   SetNickname       -> SetNickname       user_id copied; value: sealed nickname payload
//   JoinAlbum         -> JoinGroup         group_id = album_id; group_secret: sealed group secret
//                                          payload, or absent when the album secret is absent
//   SetAlbumArchived  -> SetGroupArchived  group_id = album_id; is_archived copied
//   SetOrganisationName, SetPermissions: written by the service only, never pushed.
//
// Sealing (crypto::encrypt_journal_entry): content and nicknames under the
// journal secret (the album's secret when the album is end-to-end encrypted,
// else the fallback journal key); a group secret always under the pushing
// album's own secret, never under the fallback key, since it carries another
// album's secret.
//
// Pure apart from the lookup callback: any thread; no lock is held by this
// code. libsodium must be initialised.
#pragma once

#include "core/base/checksum.hpp"
#include "core/command/encrypted_command.hpp"
#include "core/command/file_meta.hpp"
#include "core/command/group_command.hpp"
#include "core/command/piece_counts.hpp"
#include "core/crypto/album_secret.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace vantro_core::command {

// The keys that seal one album's entries.
struct SealingKeys {
    crypto::AlbumSecret journal_secret;               // seals content and nicknames
    std::optional<crypto::AlbumSecret> album_secret;  // the album's own secret: seals group secrets

    // The keys of an album with that encryption flag and stored secret; none
    // for an encrypted album without a secret, whose entries cannot be pushed.
    [[nodiscard]] static std::optional<SealingKeys> for_album(bool is_encrypted, const std::optional<crypto::AlbumSecret>& secret);
};

// What the conversion needs of an album file named by a command
// (album_files.meta, and files.key and files.piece_counts of its file).
struct AlbumFileForPush {
    FileMeta meta;
    Checksum key;  // the file's content key
    PieceCounts piece_counts;
};

// Answers the album file with that id, or none when no such album file
// exists any more. Supplied by the data layer; called on the converting
// thread, at most once per entry, outside any lock the conversion holds.
using AlbumFileLookup = std::function<std::optional<AlbumFileForPush>(std::int64_t album_file_id)>;

// Why an entry cannot be converted. The entry should stay in the journal
// unpushed; none of these arises from entries this program writes.
struct ToWireError {
    enum class Kind {
        // SetOrganisationName or SetPermissions in the unpushed journal:
        // "server-written commands are never originated locally"
        ServerWritten,
        // A JoinAlbum with a secret in an album that has none of its own:
        // "a group secret can only be sealed under the album's own secret"
        NoSecretForGroupSecret,
    };
    Kind kind;

    std::string message() const;
    friend bool operator==(const ToWireError&, const ToWireError&) = default;
};

// The wire entry for `log`, or none when the album file that the command
// names no longer exists (the entry is to be deleted and not sent).
[[nodiscard]] std::expected<std::optional<EncryptedCommandLog>, ToWireError> to_wire(const GroupCommandLog& log,
                                                                       const SealingKeys& keys,
                                                                       const AlbumFileLookup& album_files);

// The album file whose facts to_wire looks up for this command (SetCover,
// SetDescription, SetFileLocal, EditFile), or none: lets the caller read a
// batch's album files together before converting it.
[[nodiscard]] std::optional<std::int64_t> album_file_looked_up(const GroupCommand& command);

}  // namespace vantro_core::command
