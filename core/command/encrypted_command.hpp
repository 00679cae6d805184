// EncryptedCommand: an album command as it travels to and from the service,
// and EncryptedCommandLog, one journal entry on the wire (time, author,
// command). Private values (file payloads, titles, descriptions, nicknames,
// album secrets) travel sealed (see payloads.hpp); ids, fingerprints, flags,
// piece counts, organisation names and permission lists travel in clear.
//
// JSON form (written through nlohmann::json, so the keys of every object
// appear in ascending byte order, at every level):
//   {"author":null,"command":{"content":"MQ...","piece_counts":{"thumbnail":1},"type":"SetFile"},
//    "time":"2024-05-01T10:00:00.250+00:00"}
// "type" holds the variant name as the struct is named below; the other keys
// are the variant's fields. Byte strings are standard base64 with "=" padding,
// fingerprints hyphenated lower-case UUID text, ids JSON integers,
// `piece_counts` the PieceCounts object, `forbidden` an array of strings. An
// absent `group_secret` and an absent `author` are written as null.
// EnableClientSideEncryption has the "type" key only. "time" is RFC 3339 in
// UTC with the offset "+00:00" and a 3, 6 or 9 digit fraction only when the
// sub-second part is not zero.
//
// Reading (from an already parsed value): a log is an object (or the array
// [time, author, command]); keys match exactly and in any order; unknown keys
// are ignored; `time` and `command` are required, `author` absent or null is
// none. A command is an object whose "type" (anywhere) must equal one of the
// 15 names byte for byte; every field is required except `group_secret`.
// Byte strings read as standard base64 with all, some or none of the "="
// padding (anything outside the alphabet, line breaks included, fails); ids
// must be JSON integers in the signed 64-bit range. Every failure is one
// error value whose text names what was expected ("struct
// EncryptedCommandLog", "internally tagged enum EncryptedCommand", "variant
// identifier", "a base64 encoded string", "a formatted UUID string", "a map",
// "a sequence", "missing field `k`", "unknown variant `SetVideo`, expected
// one of ...").
//
// Plain values and pure functions: any thread.
#pragma once

#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/group_command.hpp"
#include "core/command/piece_counts.hpp"
#include "core/json/error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantro_core::command {

struct EncryptedCommand {
    using Bytes = std::vector<std::uint8_t>;

    // A photo joined the album: sealed SetFilePayload and the file's piece counts.
    struct SetFile {
        Bytes content;
        PieceCounts piece_counts;
        friend bool operator==(const SetFile&, const SetFile&) = default;
    };
    // Sealed SetTitlePayload.
    struct SetTitle {
        Bytes content;
        friend bool operator==(const SetTitle&, const SetTitle&) = default;
    };
    struct SetCover {
        WebContentFingerprint file;
        friend bool operator==(const SetCover&, const SetCover&) = default;
    };
    // Sealed SetDescriptionPayload for the photo `file`.
    struct SetDescription {
        WebContentFingerprint file;
        Bytes content;
        friend bool operator==(const SetDescription&, const SetDescription&) = default;
    };
    using Delete = command::Delete;
    // The photo `file` was replaced by the one that `content` and `piece_counts` describe.
    struct EditFile {
        WebContentFingerprint file;
        Bytes content;
        PieceCounts piece_counts;
        friend bool operator==(const EditFile&, const EditFile&) = default;
    };
    // Sealed nickname payload of member `user_id`.
    struct SetNickname {
        std::int64_t user_id = 0;
        Bytes value;
        friend bool operator==(const SetNickname&, const SetNickname&) = default;
    };
    using SetEcoMode = command::SetEcoMode;
    using SetLost = command::SetLost;
    // Joined the group `group_id`; its secret as a sealed group secret payload, when known.
    struct JoinGroup {
        std::int64_t group_id = 0;
        std::optional<Bytes> group_secret;
        friend bool operator==(const JoinGroup&, const JoinGroup&) = default;
    };
    struct SetGroupArchived {
        std::int64_t group_id = 0;
        bool is_archived = false;
        friend bool operator==(const SetGroupArchived&, const SetGroupArchived&) = default;
    };
    using EnableClientSideEncryption = command::EnableClientSideEncryption;
    using SetOrganisation = command::SetOrganisation;
    using SetOrganisationName = command::SetOrganisationName;
    using SetPermissions = command::SetPermissions;

    using Variant = std::variant<SetFile, SetTitle, SetCover, SetDescription, Delete, EditFile, SetNickname,
                                 SetEcoMode, SetLost, JoinGroup, SetGroupArchived, EnableClientSideEncryption,
                                 SetOrganisation, SetOrganisationName, SetPermissions>;
    Variant value;

    // The 15 variant names in declaration order.
    static std::span<const std::string_view> type_names();
    std::string_view type_name() const { return type_names()[value.index()]; }

    nlohmann::json to_json() const;
    [[nodiscard]] static json::Result<EncryptedCommand> from_json_value(const nlohmann::json& value);

    friend bool operator==(const EncryptedCommand&, const EncryptedCommand&) = default;
};

struct EncryptedCommandLog {
    Timestamp time;
    std::optional<std::int64_t> author;
    EncryptedCommand command;

    nlohmann::json to_json() const;
    [[nodiscard]] static json::Result<EncryptedCommandLog> from_json_value(const nlohmann::json& value);

    friend bool operator==(const EncryptedCommandLog&, const EncryptedCommandLog&) = default;
};

// The kind that a wire command name stands for (exact, case-sensitive match):
// the local variant names of the same meaning, with "SetFile" and "SetVideo"
// for SetFileLocal, "JoinGroup" for JoinAlbum and "SetGroupArchived" for
// SetAlbumArchived; none for any other text (also for "SetFileLocal",
// "JoinAlbum" and "SetAlbumArchived", which are no wire names).
[[nodiscard]] std::optional<GroupCommandKind> kind_from_wire_name(std::string_view name);

// The kinds of `names` in the same order, names without a kind left out.
std::vector<GroupCommandKind> kinds_from_wire_names(std::span<const std::string> names);

}  // namespace vantro_core::command
