// GroupCommand: one album command in the form this device keeps in an
// album's journal, and GroupCommandLog, the journal entry that wraps it
// (time, command, author). The `content` column of journal_entries holds a
// GroupCommandLog as JSON text.
//
// JSON form of a command: one object whose first member is "type" (the
// variant name, exactly as the variant's struct is named below), then one
// member per field in declaration order; EnableClientSideEncryption has
// "type" only. i64 fields are JSON integers, `file` the hyphenated lower-case
// UUID text of the fingerprint, `description` a string or null (always
// written), `album_secret` an array of 32 integers 0..255 or null (always
// written), `forbidden` an array of strings.
//   {"type":"EditFile","file":"00112233-4455-6677-8899-aabbccddeeff","album_file_id":7}
//
// JSON form of a log: {"time":...,"command":{...},"author":12} in that order,
// "time" as RFC 3339 UTC text with the offset "+00:00" and a 3, 6 or 9 digit
// fraction only when the sub-second part is not zero, "author" an integer or
// null (always written). Compact: no whitespace between tokens.
//
// Reading: members match by exact name in any order; unknown members are
// skipped; a member given twice, or a missing required member, fails.
// "type" may stand anywhere in the command object and must equal a variant
// name exactly (letter case included). `description` and `album_secret` may be
// absent (none); `album_secret` reads from an array of at most 32 integers
// 0..255 whose missing trailing bytes are zero. Integers must be JSON
// integers in the signed 64-bit range (no fraction, exponent or string). A
// `file` reads from any of the four UUID text forms, in either letter case.
// A log's "author" absent or null is none; only whitespace may follow a log
// read from a stored text.
//
// Everything here is a plain value: no shared state, any thread.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/json/error.hpp"
#include "core/json/strict.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantro_core::command {

// The kind of a command without its fields; its text (to_text/from_text of
// core/base/enums.hpp) is the variant name, as album_forbidden_commands stores it.
using GroupCommandKind = CommandKind;

// The commands whose fields are the same locally and on the wire; GroupCommand
// and EncryptedCommand both name them.

// The photo with that content was deleted for every member.
struct Delete {
    WebContentFingerprint file;
    friend bool operator==(const Delete&, const Delete&) = default;
};
struct SetEcoMode {
    bool value = false;
    friend bool operator==(const SetEcoMode&, const SetEcoMode&) = default;
};
// The photo with that content is marked lost.
struct SetLost {
    WebContentFingerprint file;
    friend bool operator==(const SetLost&, const SetLost&) = default;
};
struct EnableClientSideEncryption {
    friend bool operator==(const EnableClientSideEncryption&, const EnableClientSideEncryption&) = default;
};
struct SetOrganisation {
    std::int64_t organisation_id = 0;
    friend bool operator==(const SetOrganisation&, const SetOrganisation&) = default;
};
struct SetOrganisationName {
    std::string name;
    friend bool operator==(const SetOrganisationName&, const SetOrganisationName&) = default;
};
// The kinds of command (wire names) that member `user_id` may not issue (any more).
struct SetPermissions {
    std::int64_t user_id = 0;
    std::vector<std::string> forbidden;
    friend bool operator==(const SetPermissions&, const SetPermissions&) = default;
};

struct GroupCommand {
    // The album's title becomes `new_title`.
    struct SetTitle {
        std::string new_title;
        friend bool operator==(const SetTitle&, const SetTitle&) = default;
    };
    // The album's cover becomes that album file.
    struct SetCover {
        std::int64_t album_file_id = 0;
        friend bool operator==(const SetCover&, const SetCover&) = default;
    };
    // The description of one album file; none clears it.
    struct SetDescription {
        std::int64_t album_file_id = 0;
        std::optional<std::string> description;
        friend bool operator==(const SetDescription&, const SetDescription&) = default;
    };
    // A photo joined the album as that album file.
    struct SetFileLocal {
        std::int64_t album_file_id = 0;
        friend bool operator==(const SetFileLocal&, const SetFileLocal&) = default;
    };
    using Delete = command::Delete;
    // The photo with content `file` was replaced by the album file `album_file_id`.
    struct EditFile {
        WebContentFingerprint file;
        std::int64_t album_file_id = 0;
        friend bool operator==(const EditFile&, const EditFile&) = default;
    };
    // A member's nickname in this album (in the master album: the global nickname).
    struct SetNickname {
        std::int64_t user_id = 0;
        std::string value;
        friend bool operator==(const SetNickname&, const SetNickname&) = default;
    };
    using SetEcoMode = command::SetEcoMode;
    using SetLost = command::SetLost;
    // (Master album) the user joined the album whose server group id is `album_id`.
    struct JoinAlbum {
        std::int64_t album_id = 0;
        std::optional<crypto::AlbumSecret> album_secret;
        friend bool operator==(const JoinAlbum&, const JoinAlbum&) = default;
    };
    // (Master album) the album with server group id `album_id` was archived or restored.
    struct SetAlbumArchived {
        std::int64_t album_id = 0;
        bool is_archived = false;
        friend bool operator==(const SetAlbumArchived&, const SetAlbumArchived&) = default;
    };
    using EnableClientSideEncryption = command::EnableClientSideEncryption;
    using SetOrganisation = command::SetOrganisation;
    using SetOrganisationName = command::SetOrganisationName;
    using SetPermissions = command::SetPermissions;

    // In declaration order: the index is the kind's number.
    using Variant = std::variant<SetTitle, SetCover, SetDescription, SetFileLocal, Delete, EditFile, SetNickname,
                                 SetEcoMode, SetLost, JoinAlbum, SetAlbumArchived, EnableClientSideEncryption,
                                 SetOrganisation, SetOrganisationName, SetPermissions>;
    Variant value;

    GroupCommandKind kind() const { return static_cast<GroupCommandKind>(value.index()); }

    // The command's object (see the header comment). Never fails.
    nlohmann::ordered_json to_json() const;
    // Reads the command object at the reader's position. A value that is no
    // object fails with "... expected internally tagged enum GroupCommand", a
    // "type" that is no string with "... expected variant identifier", an
    // unknown name with "unknown variant `x`, expected one of `SetTitle`, ...".
    [[nodiscard]] static json::Result<GroupCommand> read_json(json::strict::Reader& reader);

    friend bool operator==(const GroupCommand&, const GroupCommand&) = default;
};

struct GroupCommandLog {
    Timestamp time;                      // when the command was issued (UTC)
    GroupCommand command;
    std::optional<std::int64_t> author;  // the issuing member's user id; none for an entry built here

    nlohmann::ordered_json to_json() const;
    // The compact JSON text, as stored in journal_entries.content. Never fails.
    std::string to_json_text() const;

    // Reads the log object (or the array [time, command, author]) at the
    // reader's position.
    [[nodiscard]] static json::Result<GroupCommandLog> read_json(json::strict::Reader& reader);
    // Reads a whole text: one log, then only whitespace. A text holding
    // another JSON value fails with "... expected struct GroupCommandLog".
    [[nodiscard]] static json::Result<GroupCommandLog> parse_json(std::string_view text);

    // Reads the text of a journal_entries.content column; a failure gives
    // column_invalid_message of the reader's error.
    [[nodiscard]] static std::expected<GroupCommandLog, std::string> from_column_text(std::string_view text);
    // "GroupCommandLog column invalid : {}" with the reader's message and position.
    static std::string column_invalid_message(const json::Error& error);

    friend bool operator==(const GroupCommandLog&, const GroupCommandLog&) = default;
};

}  // namespace vantro_core::command
