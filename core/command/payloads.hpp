// The plaintexts that journal commands carry sealed on the wire, and how a
// sealed field is opened.
//
// Each plaintext is compact JSON text (no whitespace, members in the order
// shown); each is sealed on its own with crypto::encrypt_journal_entry:
//   SetFile, EditFile `content`   SetFilePayload
//       {"fingerprint":"<file key, 44-char padded standard base64>","meta":{FileMeta}}
//   SetTitle `content`            SetTitlePayload        {"title":"Holidays"}
//   SetDescription `content`      SetDescriptionPayload  {"description":"Beach"} or {"description":null}
//   SetNickname `value`           nickname payload       "Anna" (one JSON string)
//   JoinGroup `group_secret`      group secret payload   [1,2,...,32] (32 integers 0..255)
//
// Readers take the plaintext bytes: whitespace is allowed between tokens and
// after the value, nothing else after it; members match by exact name;
// unknown members are skipped; a member given twice or a missing required
// member fails; an absent "description" is like null. The fingerprint reads
// only in its canonical 44-character form ("invalid base64 checksum: {}").
// The group secret payload also reads from an array of fewer than 32
// integers (missing trailing bytes are zero) or from a JSON string of exactly
// 32 bytes.
//
// A sealed field opens under the album's secret when the album has one, and
// otherwise, or when that fails, under the fallback journal key.
//
// Plain values and pure functions: any thread. Opening needs libsodium
// initialised.
#pragma once

#include "core/base/checksum.hpp"
#include "core/base/enums.hpp"
#include "core/command/file_meta.hpp"
#include "core/crypto/album_secret.hpp"
#include "core/json/error.hpp"
#include "core/json/strict.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_core::command {

using Bytes = std::vector<std::uint8_t>;

struct SetFilePayload {
    Checksum fingerprint;  // the file's 32-byte key
    FileMeta meta;

    std::string to_json() const;
    [[nodiscard]] static json::Result<SetFilePayload> read_json(json::strict::Reader& reader);
    [[nodiscard]] static json::Result<SetFilePayload> parse_json_bytes(std::span<const std::uint8_t> bytes);

    // Opens the sealed `content` of a SetFile or EditFile entry and reads it.
    // JournalEntryStatus::DecryptFailed when no key opens it,
    // JournalEntryStatus::CorruptedJson when the plaintext is not the payload.
    [[nodiscard]] static std::expected<SetFilePayload, JournalEntryStatus> open(
        std::span<const std::uint8_t> content, const std::optional<crypto::AlbumSecret>& album_secret);

    friend bool operator==(const SetFilePayload&, const SetFilePayload&) = default;
};

struct SetTitlePayload {
    std::string title;

    std::string to_json() const;
    [[nodiscard]] static json::Result<SetTitlePayload> parse_json_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const SetTitlePayload&, const SetTitlePayload&) = default;
};

struct SetDescriptionPayload {
    std::optional<std::string> description;

    std::string to_json() const;
    [[nodiscard]] static json::Result<SetDescriptionPayload> parse_json_bytes(std::span<const std::uint8_t> bytes);

    friend bool operator==(const SetDescriptionPayload&, const SetDescriptionPayload&) = default;
};

// The nickname payload: the nickname as one JSON string.
std::string nickname_payload_to_json(std::string_view nickname);
[[nodiscard]] json::Result<std::string> parse_nickname_payload(std::span<const std::uint8_t> bytes);

// The group secret payload: the secret's 32 bytes as a JSON array of decimal
// integers in byte order, e.g. "[0,255,...]".
std::string album_secret_payload_to_json(const crypto::AlbumSecret& secret);
[[nodiscard]] json::Result<crypto::AlbumSecret> parse_album_secret_payload(std::span<const std::uint8_t> bytes);

// An album secret as a JSON array of 32 integers (the local journal's form).
nlohmann::ordered_json album_secret_to_json(const crypto::AlbumSecret& secret);
// Reads an array of at most 32 integers 0..255 (missing trailing bytes are
// zero) at the reader's position; 33 elements fail with "invalid length 33,
// expected at most 32 bytes", a value outside 0..255 with the integer
// message of "u8".
[[nodiscard]] json::Result<crypto::AlbumSecret> read_album_secret_array(json::strict::Reader& reader);

// Opens a sealed journal field: under `album_secret` when given, then, when
// there is none or it fails, under the fallback journal key. None when
// neither opens it.
[[nodiscard]] std::optional<Bytes> open_sealed_field(std::span<const std::uint8_t> sealed,
                                       const std::optional<crypto::AlbumSecret>& album_secret);

}  // namespace vantro_core::command
