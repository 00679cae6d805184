// Journal entries as the service takes them from journal/push.
//
// The service never opens an entry: sealed fields (`content`, the `value` of
// SetNickname, `group_secret`) are opaque bytes to it. It does see the kind
// and the clear fields, and it holds the pushing client to the exact form
// the client writes:
//
//   {"author":<int>|null,"command":{"type":<kind>,<fields>},"time":<date>}
//
// with exactly these keys (the command: "type" and the kind's fields, every
// one present, `group_secret` as null when absent), "time" in the wire date
// form (wire_checks.hpp), and the fields of each kind:
//
//   SetFile            content: bytes, piece_counts: counts
//   SetTitle           content: bytes
//   SetCover           file: fingerprint
//   SetDescription     file: fingerprint, content: bytes
//   Delete             file: fingerprint
//   EditFile           file: fingerprint, content: bytes, piece_counts: counts
//   SetNickname        user_id: int, value: bytes
//   SetEcoMode         value: bool
//   SetLost            file: fingerprint
//   JoinGroup          group_id: int, group_secret: bytes or null
//   SetGroupArchived   group_id: int, is_archived: bool
//   EnableClientSideEncryption   (no field)
//   SetOrganisation    organisation_id: int
//   SetOrganisationName  name: text
//   SetPermissions     user_id: int, forbidden: [text]
//
// bytes: padded standard base64; fingerprint: hyphenated lower-case UUID
// text; int: a JSON integer in the signed 64-bit range; counts: an object
// whose keys are resolution names ("thumbnail", "screen", "full",
// "original") and whose values are integers 0..2^32-1.
//
// The table is written out here on purpose rather than taken from the
// program's own command model, so that a fault there shows as a refusal.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro_test {

// The 15 kinds a journal holds, by wire name, in the table's order.
const std::vector<std::string_view>& journal_command_names();

// Kinds that only the service writes; a push that carries one is refused.
inline constexpr std::string_view server_written_kinds[] = {"SetOrganisationName", "SetPermissions"};

struct EntryFault {
    std::string at;    // JSON pointer below the entry ("" for the entry itself)
    std::string what;  // "missing key \"time\"", "expected padded standard base64"...
};

// The first fault of one pushed entry, or nothing when the service takes it.
[[nodiscard]] std::optional<EntryFault> journal_entry_fault(const nlohmann::json& entry);

}  // namespace vantro_test
