/*
 * Converts a local command by visiting its variant with a converter that holds the sealing keys
 * and the album-file lookup. Each overload ends in one of three ways: a wire command, an empty
 * optional when the album file is gone, or an error when the command must not be sent. to_wire
 * passes the last two on unchanged and adds time and author to the first. The keys have to be
 * chosen beforehand with for_album, and album_file_looked_up tells a caller in advance which id
 * the conversion will ask for.
 */
#include "core/command/to_wire.hpp"

#include "core/codec/base64.hpp"
#include "core/command/payloads.hpp"
#include "core/crypto/fallback_key.hpp"
#include "core/crypto/journal.hpp"
#include "core/file/fingerprint.hpp"

namespace vantro_core::command {

namespace {

using Bytes = EncryptedCommand::Bytes;
using Converted = std::expected<std::optional<EncryptedCommand>, ToWireError>;

// The caller picks the secret, and that choice matters: commands use the journal secret, while a
// joined album's secret must go under the album's own.
Bytes seal(const crypto::AlbumSecret& secret, std::string_view plaintext) {
    return crypto::encrypt_journal_entry(secret, codec::base64::as_bytes(plaintext));
}

// SetFilePayload sealed under the journal secret, with the file's piece counts.
struct FileContent {
    Bytes content;
    PieceCounts piece_counts;
};

// Shared by SetFile and EditFile so that both seal the same payload. The file key and meta go
// inside the sealed bytes; the piece counts are returned beside them and travel unsealed.
FileContent file_content(const AlbumFileForPush& album_file, const SealingKeys& keys) {
    SetFilePayload payload{album_file.key, album_file.meta};
    return {seal(keys.journal_secret, payload.to_json()), album_file.piece_counts};
}

// Derived from the content key alone, so a file is named the same way in each command that refers
// to it, and the key itself is not exposed in the clear.
WebContentFingerprint fingerprint_of(const AlbumFileForPush& album_file) {
    return file::web_content_fingerprint(album_file.key.bytes);
}

// std::visit needs a callable overload for each alternative, so a new command type does not build
// until its conversion is decided here. The converter keeps references only, so it must not
// outlive the keys and the lookup; to_wire uses it as a temporary within one expression.
class Converter {
public:
    Converter(const SealingKeys& keys, const AlbumFileLookup& album_files) : keys_(keys), album_files_(album_files) {}

    Converted operator()(const GroupCommand::SetTitle& c) const {
        return EncryptedCommand{
            EncryptedCommand::SetTitle{seal(keys_.journal_secret, SetTitlePayload{c.new_title}.to_json())}};
    }
    Converted operator()(const GroupCommand::SetCover& c) const {
        auto album_file = album_files_(c.album_file_id);
        // An empty optional is a success with nothing to send, distinct from an error. The same
        // holds in the other overloads that look up an album file.
        if (!album_file) return std::nullopt;
        return EncryptedCommand{EncryptedCommand::SetCover{fingerprint_of(*album_file)}};
    }
    Converted operator()(const GroupCommand::SetDescription& c) const {
        auto album_file = album_files_(c.album_file_id);
        if (!album_file) return std::nullopt;
        return EncryptedCommand{EncryptedCommand::SetDescription{
            fingerprint_of(*album_file),
            seal(keys_.journal_secret, SetDescriptionPayload{c.description}.to_json())}};
    }
    Converted operator()(const GroupCommand::SetFileLocal& c) const {
        auto album_file = album_files_(c.album_file_id);
        if (!album_file) return std::nullopt;
        // The bindings name the members of a local FileContent, so moving out of them below leaves
        // the looked-up album file untouched.
        auto [content, piece_counts] = file_content(*album_file, keys_);
        return EncryptedCommand{EncryptedCommand::SetFile{std::move(content), std::move(piece_counts)}};
    }
    Converted operator()(const GroupCommand::Delete& c) const {
        return EncryptedCommand{EncryptedCommand::Delete{c.file}};
    }
    Converted operator()(const GroupCommand::EditFile& c) const {
        auto album_file = album_files_(c.album_file_id);
        if (!album_file) return std::nullopt;
        auto [content, piece_counts] = file_content(*album_file, keys_);
        return EncryptedCommand{EncryptedCommand::EditFile{c.file, std::move(content), std::move(piece_counts)}};
    }
    Converted operator()(const GroupCommand::SetNickname& c) const {
        return EncryptedCommand{
            EncryptedCommand::SetNickname{c.user_id, seal(keys_.journal_secret, nickname_payload_to_json(c.value))}};
    }
    Converted operator()(const GroupCommand::SetEcoMode& c) const {
        return EncryptedCommand{EncryptedCommand::SetEcoMode{c.value}};
    }
    Converted operator()(const GroupCommand::SetLost& c) const {
        return EncryptedCommand{EncryptedCommand::SetLost{c.file}};
    }
    Converted operator()(const GroupCommand::JoinAlbum& c) const {
        std::optional<Bytes> group_secret;
        if (c.album_secret) {
            // Tested only when there is a secret to seal, so a join without one passes even if the
            // album has no secret. There is no fallback to journal_secret, because in an
            // unencrypted album that is the fallback key.
            if (!keys_.album_secret) return std::unexpected(ToWireError{ToWireError::Kind::NoSecretForGroupSecret});
            group_secret = seal(*keys_.album_secret, album_secret_payload_to_json(*c.album_secret));
        }
        return EncryptedCommand{EncryptedCommand::JoinGroup{c.album_id, std::move(group_secret)}};
    }
    Converted operator()(const GroupCommand::SetAlbumArchived& c) const {
        return EncryptedCommand{EncryptedCommand::SetGroupArchived{c.album_id, c.is_archived}};
    }
    Converted operator()(const GroupCommand::EnableClientSideEncryption&) const {
        return EncryptedCommand{EncryptedCommand::EnableClientSideEncryption{}};
    }
    Converted operator()(const GroupCommand::SetOrganisation& c) const {
        return EncryptedCommand{EncryptedCommand::SetOrganisation{c.organisation_id}};
    }
    Converted operator()(const GroupCommand::SetOrganisationName&) const {
        return std::unexpected(ToWireError{ToWireError::Kind::ServerWritten});
    }
    Converted operator()(const GroupCommand::SetPermissions&) const {
        return std::unexpected(ToWireError{ToWireError::Kind::ServerWritten});
    }

private:
    const SealingKeys& keys_;
    const AlbumFileLookup& album_files_;
};

}  // namespace

std::optional<SealingKeys> SealingKeys::for_album(bool is_encrypted,
                                                  const std::optional<crypto::AlbumSecret>& secret) {
    // The stored secret is kept even though the journal does not use it: a JoinAlbum in an
    // unencrypted album still needs it to seal the joined album's secret.
    if (!is_encrypted) return SealingKeys{crypto::fallback_journal_key(), secret};
    if (!secret) return std::nullopt;
    return SealingKeys{*secret, secret};
}

std::string ToWireError::message() const {
    switch (kind) {
        case Kind::ServerWritten: return "server-written commands are never originated locally";
        case Kind::NoSecretForGroupSecret: return "a group secret can only be sealed under the album's own secret";
    }
    // Reached only if kind holds a value outside the enum.
    return {};
}

[[nodiscard]] std::expected<std::optional<EncryptedCommandLog>, ToWireError> to_wire(const GroupCommandLog& log,
                                                                       const SealingKeys& keys,
                                                                       const AlbumFileLookup& album_files) {
    auto command = std::visit(Converter(keys, album_files), log.command.value);
    if (!command) return std::unexpected(command.error());
    // Two layers are unwrapped in order: the expected was checked for an error above, and here the
    // optional inside it is checked for a command. Dereferencing twice below is valid only after
    // both.
    if (!*command) return std::nullopt;
    return EncryptedCommandLog{log.time, log.author, std::move(**command)};
}

[[nodiscard]] std::optional<std::int64_t> album_file_looked_up(const GroupCommand& command) {
    return std::visit(
        []<typename C>(const C& c) -> std::optional<std::int64_t> {
            // Selects commands by whether they have a member called album_file_id, not by a list
            // of types. A new command with that member is picked up here by itself, but its
            // Converter overload must still do the lookup, or the two disagree.
            if constexpr (requires { c.album_file_id; }) {
                return c.album_file_id;
            } else {
                return std::nullopt;
            }
        },
        command.value);
}

}  // namespace vantro_core::command
