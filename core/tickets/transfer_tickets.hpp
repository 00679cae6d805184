// Transfer tickets as the service sends them in its sync answers.
//
// JSON form (an object, or an array of the fields in field order; every field
// required, none may be null; other keys skipped):
//   FilePieceDto    {"content_fingerprint": "<uuid>", "piece_index": <0..65535>}
//   TransferTicket  {"url": "<pre-signed url>", "files": [FilePieceDto, ...],
//                    "id": <i64>, "expires_at": "<RFC 3339>",
//                    "resolution": "thumbnail" | "screen" | "full" | "original"}
// The fingerprint accepts any textual UUID form; a resolution may also be an
// object whose single key is the name with the value null. Messages are those
// of core/json/value.hpp, with "struct FilePieceDto" and "struct
// TransferTicket" naming the records.
//
// Readers are pure functions of the value: any thread.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/timestamp.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/json/value.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace vantro_core::client {

// One piece of one file inside a ticket.
struct FilePieceDto {
    WebContentFingerprint content_fingerprint;
    PieceIndex piece_index = 0;

    [[nodiscard]] static json::Result<FilePieceDto> from_json_value(const json::value::Json& value);
    [[nodiscard]] static json::Result<FilePieceDto> from_json_object(const json::value::Json::object_t& members);
    [[nodiscard]] static json::Result<FilePieceDto> from_json_array(const json::value::Json::array_t& elements);

    friend bool operator==(const FilePieceDto&, const FilePieceDto&) = default;
};

// A grant to move one blob of pieces, all of one resolution, through a
// pre-signed storage URL.
struct TransferTicket {
    std::string url;
    std::vector<FilePieceDto> files;
    std::int64_t id = 0;  // the server's ticket id
    Timestamp expires_at;
    Resolution resolution = Resolution::Thumbnail;

    [[nodiscard]] static json::Result<TransferTicket> from_json_value(const json::value::Json& value);
    [[nodiscard]] static json::Result<TransferTicket> from_json_object(const json::value::Json::object_t& members);
    [[nodiscard]] static json::Result<TransferTicket> from_json_array(const json::value::Json::array_t& elements);

    friend bool operator==(const TransferTicket&, const TransferTicket&) = default;
};

}  // namespace vantro_core::client
