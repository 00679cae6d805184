/*
 * Turns the JSON of the service's synchronisation answers into records. For each record a
 * fields_of overload pairs wire names with references to the record's members, and the shared
 * readers in answer:: fill the record through that table, whether it arrives as an object or as an
 * array. Most records get their three readers from VANTRO_ANSWER_RECORD; the two journal answers
 * spell theirs out because their from_json_value returns the error as plain text. No state is kept
 * between calls.
 */
#include "core/client/sync_records.hpp"

#include "core/client/answer_record.hpp"

#include <array>

namespace vantro_core::client {

namespace value = json::value;

namespace {

// The order of the entries is the order of the array form: ["<uuid>","original",3] fills the
// fingerprint, then the resolution, then the index. Reordering them changes which arrays are
// accepted. The entries refer to members of r, so the table must not outlive it.
auto fields_of(FileResolutionPieceDto& r) {
    return std::array{value::field("content_fingerprint", r.content_fingerprint),
                      value::field("resolution", r.resolution), value::field("piece_index", r.piece_index)};
}

auto fields_of(GroupTicket& r) {
    return std::array{value::field("ticket", r.ticket), value::field("group_id", r.group_id)};
}

auto fields_of(GroupNews& r) {
    return std::array{value::field("journal_entry_count", r.journal_entry_count), value::field("online", r.online),
                      value::field("recently_requested_files", r.recently_requested_files)};
}

auto fields_of(NotificationResponse& r) {
    return std::array{value::field("next_query_since", r.next_query_since),
                      value::field("to_be_continued", r.to_be_continued), value::field("groups", r.groups)};
}

auto fields_of(ReadJournalResponse& r) { return std::array{value::field("entry_content", r.entry_content)}; }

auto fields_of(AppendJournalResponse& r) { return std::array{value::field("entry_index", r.entry_index)}; }

auto fields_of(GetBlobResponse& r) { return std::array{value::field("online", r.online)}; }

auto fields_of(BlobAllocResponse& r) {
    return std::array{value::field("tickets", r.tickets),
                      value::field("not_recently_requested", r.not_recently_requested)};
}

// Flattens the structured error into its message text. On success the record is moved out, so a
// large entry_content map is not copied.
template <typename T>
[[nodiscard]] std::expected<T, std::string> with_message_text(json::Result<T> read) {
    if (!read) return std::unexpected(read.error().text());
    return std::move(*read);
}

}  // namespace

VANTRO_ANSWER_RECORD(FileResolutionPieceDto)
VANTRO_ANSWER_RECORD(GroupTicket)
VANTRO_ANSWER_RECORD(GroupNews)
VANTRO_ANSWER_RECORD(NotificationResponse)
VANTRO_ANSWER_RECORD(GetBlobResponse)
VANTRO_ANSWER_RECORD(BlobAllocResponse)

std::expected<ReadJournalResponse, std::string> ReadJournalResponse::from_json_value(const nlohmann::json& v) {
    // The bare name fields_of is an overload set and cannot be passed as a callable, so the lambda
    // picks the overload by its parameter type. The record name appears in messages such as
    // "expected struct ReadJournalResponse".
    return with_message_text(answer::from_value<ReadJournalResponse>(v, "ReadJournalResponse",
                                                                     [](ReadJournalResponse& r) { return fields_of(r); }));
}
// Keeps the structured json::Result, unlike from_json_value, which reduces the error to text.
json::Result<ReadJournalResponse> ReadJournalResponse::from_json_object(const nlohmann::json::object_t& members) {
    return answer::from_object<ReadJournalResponse>(members, [](ReadJournalResponse& r) { return fields_of(r); });
}
json::Result<ReadJournalResponse> ReadJournalResponse::from_json_array(const nlohmann::json::array_t& elements) {
    return answer::from_array<ReadJournalResponse>(elements, "ReadJournalResponse",
                                                   [](ReadJournalResponse& r) { return fields_of(r); });
}

std::expected<AppendJournalResponse, std::string> AppendJournalResponse::from_json_value(const nlohmann::json& v) {
    return with_message_text(answer::from_value<AppendJournalResponse>(
        v, "AppendJournalResponse", [](AppendJournalResponse& r) { return fields_of(r); }));
}
json::Result<AppendJournalResponse> AppendJournalResponse::from_json_object(const nlohmann::json::object_t& members) {
    return answer::from_object<AppendJournalResponse>(members, [](AppendJournalResponse& r) { return fields_of(r); });
}
json::Result<AppendJournalResponse> AppendJournalResponse::from_json_array(const nlohmann::json::array_t& elements) {
    return answer::from_array<AppendJournalResponse>(elements, "AppendJournalResponse",
                                                     [](AppendJournalResponse& r) { return fields_of(r); });
}

}  // namespace vantro_core::client
