// The service's answers of the synchronisation requests.
//
//   NotificationResponse  notifications/user    {"next_query_since":12,"to_be_continued":false,
//                                                "groups":{"5":GroupNews,...}}
//   ReadJournalResponse   journal/read          {"entry_content":{"7":<journal entry>,...}}
//   AppendJournalResponse journal/push          {"entry_index":7}
//   GetBlobResponse       blob/get              {"online":[GroupTicket,...]}
//   BlobAllocResponse     blob/suggest-uploads  {"tickets":[TransferTicket,...],
//                                                "not_recently_requested":[FileResolutionPieceDto,...]}
// with the elements
//   GroupNews               {"journal_entry_count":3,"online":[TransferTicket,...],
//                            "recently_requested_files":[FileResolutionPieceDto,...]}
//   GroupTicket             {"ticket":TransferTicket,"group_id":5}
//   FileResolutionPieceDto  {"content_fingerprint":"<uuid>","resolution":"full","piece_index":0}
// (TransferTicket and FilePieceDto: core/tickets/transfer_tickets.hpp).
//
// Read by the common reading rules of the service's answers
// (core/json/value.hpp): every record is an object or an array of its fields
// in field order; every field is required and none takes null. Counts and
// indexes are 32-bit ("i32"), piece indexes 0..65535 ("u16"). The two maps by
// group id and by journal index take object keys holding a signed 64-bit
// integer in decimal, exactly ("invalid value: expected key to be a number in
// quotes" otherwise); they keep no order. Journal entries are kept as JSON
// values, unread. The first fault fails the whole answer: one faulty group
// applies none of the answer.
//
// Readers are pure functions of the value: any thread.
#pragma once

#include "core/tickets/transfer_tickets.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantro_core::client {

// One piece of one resolution of one file.
struct FileResolutionPieceDto {
    WebContentFingerprint content_fingerprint;
    Resolution resolution = Resolution::Thumbnail;
    PieceIndex piece_index = 0;

    [[nodiscard]] static json::Result<FileResolutionPieceDto> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<FileResolutionPieceDto> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<FileResolutionPieceDto> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const FileResolutionPieceDto&, const FileResolutionPieceDto&) = default;
};

// A ticket with the album (server group) it serves; the ticket comes first.
struct GroupTicket {
    TransferTicket ticket;
    std::int64_t group_id = 0;

    [[nodiscard]] static json::Result<GroupTicket> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<GroupTicket> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<GroupTicket> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const GroupTicket&, const GroupTicket&) = default;
};

// What the service reports about one album.
struct GroupNews {
    std::int32_t journal_entry_count = 0;  // entries of the album's journal on the service
    std::vector<TransferTicket> online;    // download tickets for this device
    std::vector<FileResolutionPieceDto> recently_requested_files;  // pieces this device may upload

    [[nodiscard]] static json::Result<GroupNews> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<GroupNews> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<GroupNews> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const GroupNews&, const GroupNews&) = default;
};

struct NotificationResponse {
    std::int64_t next_query_since = 0;  // the position up to which this answer reports
    bool to_be_continued = false;       // more news waits: ask again at once
    std::unordered_map<std::int64_t, GroupNews> groups;  // by server group id

    [[nodiscard]] static json::Result<NotificationResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<NotificationResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<NotificationResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const NotificationResponse&, const NotificationResponse&) = default;
};

// The two readers whose callers take the error as its message text.
struct ReadJournalResponse {
    // The requested entries by journal index, each still to be read as an
    // EncryptedCommandLog (any JSON value, null included, is kept).
    std::unordered_map<std::int64_t, nlohmann::json> entry_content;

    [[nodiscard]] static std::expected<ReadJournalResponse, std::string> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<ReadJournalResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<ReadJournalResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const ReadJournalResponse&, const ReadJournalResponse&) = default;
};

struct AppendJournalResponse {
    // The journal index of the batch's first entry; the others follow in order.
    std::int32_t entry_index = 0;

    [[nodiscard]] static std::expected<AppendJournalResponse, std::string> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<AppendJournalResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<AppendJournalResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const AppendJournalResponse&, const AppendJournalResponse&) = default;
};

struct GetBlobResponse {
    std::vector<GroupTicket> online;  // download tickets for the requested pieces

    [[nodiscard]] static json::Result<GetBlobResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<GetBlobResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<GetBlobResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const GetBlobResponse&, const GetBlobResponse&) = default;
};

struct BlobAllocResponse {
    std::vector<TransferTicket> tickets;                        // upload tickets for offered pieces
    std::vector<FileResolutionPieceDto> not_recently_requested;  // offered pieces nobody asks for any more

    [[nodiscard]] static json::Result<BlobAllocResponse> from_json_value(const nlohmann::json& value);
    [[nodiscard]] static json::Result<BlobAllocResponse> from_json_object(const nlohmann::json::object_t& members);
    [[nodiscard]] static json::Result<BlobAllocResponse> from_json_array(const nlohmann::json::array_t& elements);
    friend bool operator==(const BlobAllocResponse&, const BlobAllocResponse&) = default;
};

}  // namespace vantro_core::client
