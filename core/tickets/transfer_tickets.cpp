/*
 * Turns parsed JSON into ticket records, or into an error with a message. The public from_json
 * functions pass on to three templates: read_value picks the object or the array reader by the
 * JSON type, and those two fill a fresh record through the field list that fields_of binds to it.
 */
#include "core/tickets/transfer_tickets.hpp"

#include <array>

namespace vantro_core::client {
namespace {

namespace value = json::value;
using value::Json;

// The fields of each record in field order, bound to the record being read.
std::array<value::Field, 2> fields_of(FilePieceDto& piece) {
    return {value::field("content_fingerprint", piece.content_fingerprint),
            value::field("piece_index", piece.piece_index)};
}

// This order is also the array form's: in ["u", [], 7, ...] element 0 goes to url and element 2 to
// id. Moving an entry changes which arrays read.
std::array<value::Field, 5> fields_of(TransferTicket& ticket) {
    return {value::field("url", ticket.url), value::field("files", ticket.files), value::field("id", ticket.id),
            value::field("expires_at", ticket.expires_at), value::field("resolution", ticket.resolution)};
}

template <typename Record>
[[nodiscard]] json::Result<Record> read_object(const Json::object_t& members) {
    // The record has to exist before the field list bound to it. On an error it is dropped, so no
    // half-filled record is returned.
    Record record;
    const auto fields = fields_of(record);
    if (auto done = value::read_record_object(members, fields); !done) return std::unexpected(done.error());
    return record;
}

template <typename Record>
[[nodiscard]] json::Result<Record> read_array(const Json::array_t& elements, std::string_view name) {
    Record record;
    const auto fields = fields_of(record);
    if (auto done = value::read_record_array(elements, name, fields); !done) return std::unexpected(done.error());
    return record;
}

template <typename Record>
[[nodiscard]] json::Result<Record> read_value(const Json& v, std::string_view name) {
    // get_ref throws on a value of another type, so each call follows its type check; it gives a
    // reference and copies nothing.
    if (v.is_object()) return read_object<Record>(v.get_ref<const Json::object_t&>());
    if (v.is_array()) return read_array<Record>(v.get_ref<const Json::array_t&>(), name);
    // Null and scalars end here, with the record named in the message: "expected struct
    // TransferTicket".
    return std::unexpected(value::wrong_type(v, fmt::format("struct {}", name)));
}

}  // namespace

json::Result<FilePieceDto> FilePieceDto::from_json_value(const Json& v) {
    return read_value<FilePieceDto>(v, "FilePieceDto");
}
json::Result<FilePieceDto> FilePieceDto::from_json_object(const Json::object_t& members) {
    return read_object<FilePieceDto>(members);
}
json::Result<FilePieceDto> FilePieceDto::from_json_array(const Json::array_t& elements) {
    return read_array<FilePieceDto>(elements, "FilePieceDto");
}

json::Result<TransferTicket> TransferTicket::from_json_value(const Json& v) {
    return read_value<TransferTicket>(v, "TransferTicket");
}
json::Result<TransferTicket> TransferTicket::from_json_object(const Json::object_t& members) {
    return read_object<TransferTicket>(members);
}
json::Result<TransferTicket> TransferTicket::from_json_array(const Json::array_t& elements) {
    return read_array<TransferTicket>(elements, "TransferTicket");
}

}  // namespace vantro_core::client
