// The request bodies of the service's authorised calls.
//
// Each record turns into one nlohmann::json value (`to_json`), which the
// Client writes as compact text with the members of every object in ascending
// byte order of their keys, at every level. Keys are snake_case. Value forms:
//   integers                JSON numbers (ids are signed 64-bit, piece
//                           indexes 0..65535, sizes unsigned)
//   fingerprint             hyphenated lower-case UUID text (36 characters)
//   resolution              "thumbnail", "screen", "full" or "original"
//   date-time               RFC 3339 in UTC: "+00:00" (never "Z"), a fraction
//                           of 3, 6 or 9 digits only when it is not zero
//   bytes                   base64 with "=" padding; the alphabet is fixed per
//                           field: `payload` and `key_xor` URL-safe, the
//                           journal fields standard
//   absent optional         null: no key is ever left out
// Example (blob/suggest-uploads):
//   {"files":[{"content_fingerprint":"00112233-4455-6677-8899-aabbccddeeff",
//     "key_xor":"AAEC...=","ordering_time":"2024-05-01T10:00:00+00:00"}],
//    "group_id":5,"items":[{"files":[{"content_fingerprint":"...",
//     "if_recently_requested":false,"piece_index":0,"size":1024}],"resolution":"thumbnail"}]}
//
// Plain values; writing never fails. Any thread.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/command/encrypted_command.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantro_core::client {

using Bytes = std::vector<std::uint8_t>;

// One JSON string of padded base64 in the standard ("+", "/") or URL-safe
// ("-", "_") alphabet.
nlohmann::json serialize_base64_standard(std::span<const std::uint8_t> bytes);
nlohmann::json serialize_base64_url(std::span<const std::uint8_t> bytes);

// The JSON string of a date-time, a fingerprint and a resolution on the wire.
nlohmann::json serialize_timestamp(Timestamp time);
nlohmann::json serialize_fingerprint(const WebContentFingerprint& fingerprint);
nlohmann::json serialize_resolution(Resolution resolution);

// The sign-in token taken from the e-mail-code consume answer (user/create, user/login).
struct JwtRequest {
    std::string jwt;
    nlohmann::json to_json() const;
};

struct LinkChannelRequest {
    std::string channel_id;
    nlohmann::json to_json() const;
};

struct RecoverRequest {
    std::string recovery_key;
    nlohmann::json to_json() const;
};

struct OrganisationIdRequest {
    std::int64_t organisation_id = 0;
    nlohmann::json to_json() const;
};

struct SetOrganisationRoleRequest {
    std::int64_t organisation_id = 0;
    std::int64_t user_id = 0;
    std::string new_role;  // as the page gives it
    nlohmann::json to_json() const;
};

struct RemoveOrganisationMemberRequest {
    std::int64_t organisation_id = 0;
    std::int64_t user_id = 0;
    nlohmann::json to_json() const;
};

struct GroupIdRequest {
    std::int64_t group_id = 0;
    nlohmann::json to_json() const;
};

struct RemoveMemberRequest {
    std::int64_t group_id = 0;
    std::int64_t user_id = 0;
    nlohmann::json to_json() const;
};

struct CreateInvitationRequest {
    std::string invitation_id;
    Bytes payload;                        // the sealed invitation payload (URL-safe base64)
    std::optional<std::int64_t> group_id;  // none: the service makes a new group
    bool is_encrypted = false;
    nlohmann::json to_json() const;
};

struct JoinRequest {
    std::string invitation_id;
    nlohmann::json to_json() const;
};

struct InviteByEmailRequest {
    std::int64_t group_id = 0;
    std::string email;
    nlohmann::json to_json() const;
};

struct NotificationRequest {
    std::int64_t since = 0;  // the smallest sync cursor of the online albums
    nlohmann::json to_json() const;
};

struct ReadJournalRequest {
    std::int64_t group_id = 0;
    std::vector<std::int64_t> entries;  // the journal indexes wanted
    nlohmann::json to_json() const;
};

struct AppendJournalRequest {
    std::int64_t group_id = 0;
    std::vector<command::EncryptedCommandLog> journal;
    nlohmann::json to_json() const;
};

struct RequestedPiece {
    Resolution resolution = Resolution::Thumbnail;
    std::vector<std::int64_t> group_ids;  // the server groups of the albums that hold the file
    WebContentFingerprint content_fingerprint;
    std::uint16_t piece_index = 0;
    nlohmann::json to_json() const;
};

struct GetBlobRequest {
    std::vector<RequestedPiece> files;
    nlohmann::json to_json() const;
};

struct OfferedFile {
    WebContentFingerprint content_fingerprint;
    Bytes key_xor;  // the masked 32-byte file key (URL-safe base64)
    Timestamp ordering_time;
    nlohmann::json to_json() const;
};

struct OfferedPiece {
    WebContentFingerprint content_fingerprint;
    std::uint16_t piece_index = 0;
    std::uint64_t size = 0;  // bytes
    bool if_recently_requested = false;
    nlohmann::json to_json() const;
};

struct OfferedResolution {
    Resolution resolution = Resolution::Thumbnail;
    std::vector<OfferedPiece> files;
    nlohmann::json to_json() const;
};

struct BlobAllocRequest {
    std::int64_t group_id = 0;
    std::vector<OfferedFile> files;
    std::vector<OfferedResolution> items;
    nlohmann::json to_json() const;
};

struct ReportHeldFilesRequest {
    std::vector<WebContentFingerprint> content_fingerprints;
    nlohmann::json to_json() const;
};

struct UploadCompleteRequest {
    std::vector<std::int64_t> blob_ids;
    nlohmann::json to_json() const;
};

// The body of the two calls that send no record: JSON null.
struct NullBody {
    nlohmann::json to_json() const { return nullptr; }
};

// How many items the callers put into one request at most.
inline constexpr std::size_t max_journal_indexes_per_read = 100;
inline constexpr std::size_t max_journal_entries_per_push = 100;
inline constexpr std::size_t max_pieces_per_blob_get = 50;
inline constexpr std::size_t max_fingerprints_per_held_report = 50;

}  // namespace vantro_core::client
