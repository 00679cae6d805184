/*
 * Turns the request records into JSON values. Each to_json builds one object from its fields:
 * plain integers, strings, booleans and integer vectors convert directly, while bytes, times,
 * fingerprints and resolutions go through the serialize_ functions, so each of those forms is set
 * in one place. Records that hold other records call array_of, which calls to_json on each element
 * in turn. Nothing is shared or changed between calls, so they may run in any order.
 */
#include "core/client/requests.hpp"

#include "core/codec/base64.hpp"
#include "core/codec/rfc3339.hpp"

namespace vantro_core::client {

using nlohmann::json;

json serialize_base64_standard(std::span<const std::uint8_t> bytes) {
    return codec::base64::encode(bytes, codec::base64::Alphabet::Standard);
}

// The two alphabets differ only in their last two characters: the bytes FB FF give "-_8=" here and
// "+/8=" in the standard form, so swapping the functions changes the text only for some inputs.
json serialize_base64_url(std::span<const std::uint8_t> bytes) {
    return codec::base64::encode(bytes, codec::base64::Alphabet::UrlSafe);
}

json serialize_timestamp(Timestamp time) { return codec::rfc3339::to_text(time); }

json serialize_fingerprint(const WebContentFingerprint& fingerprint) { return fingerprint.to_string(); }

json serialize_resolution(Resolution resolution) { return std::string(to_text(resolution)); }

namespace {

template <typename T>
json array_of(const std::vector<T>& items) {
    // Starts as an array, not a default json, which is null: an empty vector must come out as []
    // and not as null.
    json out = json::array();
    for (const auto& item : items) out.push_back(item.to_json());
    return out;
}

json optional_integer(const std::optional<std::int64_t>& value) {
    // Both branches are made json so that the conditional has one type; a stored 0 stays the
    // number 0, and only an empty optional becomes null.
    return value ? json(*value) : json(nullptr);
}

}  // namespace

// The outer braces hold the members and the inner pair is one key with its value; nlohmann::json
// makes an object when every element is a pair that starts with a string.
json JwtRequest::to_json() const { return {{"jwt", jwt}}; }

json LinkChannelRequest::to_json() const { return {{"channel_id", channel_id}}; }

json RecoverRequest::to_json() const { return {{"recovery_key", recovery_key}}; }

json OrganisationIdRequest::to_json() const { return {{"organisation_id", organisation_id}}; }

// The order of the pairs here doesn't reach the wire, as nlohmann::json keeps an object's keys
// sorted.
json SetOrganisationRoleRequest::to_json() const {
    return {{"organisation_id", organisation_id}, {"user_id", user_id}, {"new_role", new_role}};
}

json RemoveOrganisationMemberRequest::to_json() const {
    return {{"organisation_id", organisation_id}, {"user_id", user_id}};
}

json GroupIdRequest::to_json() const { return {{"group_id", group_id}}; }

json RemoveMemberRequest::to_json() const { return {{"group_id", group_id}, {"user_id", user_id}}; }

json CreateInvitationRequest::to_json() const {
    return {{"invitation_id", invitation_id},
            {"payload", serialize_base64_url(payload)},
            {"group_id", optional_integer(group_id)},
            {"is_encrypted", is_encrypted}};
}

json JoinRequest::to_json() const { return {{"invitation_id", invitation_id}}; }

json InviteByEmailRequest::to_json() const { return {{"group_id", group_id}, {"email", email}}; }

json NotificationRequest::to_json() const { return {{"since", since}}; }

json ReadJournalRequest::to_json() const { return {{"group_id", group_id}, {"entries", entries}}; }

// Each entry writes itself through its own to_json, so the form of the journal fields is not
// decided here.
json AppendJournalRequest::to_json() const {
    return {{"group_id", group_id}, {"journal", array_of(journal)}};
}

json RequestedPiece::to_json() const {
    return {{"resolution", serialize_resolution(resolution)},
            {"group_ids", group_ids},
            {"content_fingerprint", serialize_fingerprint(content_fingerprint)},
            {"piece_index", piece_index}};
}

json GetBlobRequest::to_json() const { return {{"files", array_of(files)}}; }

json OfferedFile::to_json() const {
    return {{"content_fingerprint", serialize_fingerprint(content_fingerprint)},
            {"key_xor", serialize_base64_url(key_xor)},
            {"ordering_time", serialize_timestamp(ordering_time)}};
}

json OfferedPiece::to_json() const {
    return {{"content_fingerprint", serialize_fingerprint(content_fingerprint)},
            {"piece_index", piece_index},
            {"size", size},
            {"if_recently_requested", if_recently_requested}};
}

json OfferedResolution::to_json() const {
    return {{"resolution", serialize_resolution(resolution)}, {"files", array_of(files)}};
}

// Nests two levels deep: each of `items` writes its resolution and then its own `files`, which are
// OfferedPiece records, unlike the OfferedFile records in the outer `files`.
json BlobAllocRequest::to_json() const {
    return {{"group_id", group_id}, {"files", array_of(files)}, {"items", array_of(items)}};
}

json ReportHeldFilesRequest::to_json() const {
    // Filled by hand because array_of needs elements with a to_json, and a fingerprint is written
    // as a bare string.
    json fingerprints = json::array();
    for (const auto& fingerprint : content_fingerprints) fingerprints.push_back(serialize_fingerprint(fingerprint));
    return {{"content_fingerprints", std::move(fingerprints)}};
}

json UploadCompleteRequest::to_json() const { return {{"blob_ids", blob_ids}}; }

}  // namespace vantro_core::client
