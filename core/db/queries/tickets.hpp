// Shared data access of transfer tickets and of the pieces that other
// members requested from this computer.
//
// Every function takes the SharedConnection and its lock itself.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/event_sink.hpp"
#include "core/base/foreign_key_violation.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/tickets/transfer_tickets.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace vantro_core::db::common {

// Stores the tickets of one answer for `album` with the given type, all or
// none, in one transaction. A ticket whose id or url is already stored is
// skipped. When `album` has no row here nothing is stored and the answer is
// ForeignKeyViolation. Any other failure stops the program.
[[nodiscard]] std::expected<void, ForeignKeyViolation> insert_transfer_tickets(const SharedConnection& connection, AlbumId album,
                                                                 std::vector<client::TransferTicket> tickets,
                                                                 TransferTicketType type);

// Why try_insert_transfer_tickets stored nothing: the album has no row here
// (ForeignKeyViolation), or another database failure.
using InsertTicketsError = std::variant<ForeignKeyViolation, DbError>;

// insert_transfer_tickets that gives every failure to the caller instead of
// stopping the program. Whatever fails, the transaction is rolled back and
// no ticket of the call stays.
[[nodiscard]] std::expected<void, InsertTicketsError> try_insert_transfer_tickets(
    const SharedConnection& connection, AlbumId album, std::vector<client::TransferTicket> tickets,
    TransferTicketType type);

// Removes the listed pieces of `resolution` from the pieces that other
// members requested from this computer, for the album files of `album`.
// Pieces of files not known here delete nothing. One lock period, no
// transaction: each delete stands by itself; a failing delete stops the
// program.
void delete_recently_requested_piece(const SharedConnection& connection, AlbumId album,
                                     std::span<const client::FilePieceDto> pieces, Resolution resolution);

// delete_recently_requested_piece that gives the first failing delete to the
// caller instead of stopping the program; the deletes before it stay done.
// Gives the number of rows deleted.
[[nodiscard]] std::expected<std::size_t, DbError> try_delete_recently_requested_piece(
    const SharedConnection& connection, AlbumId album, std::span<const client::FilePieceDto> pieces,
    Resolution resolution);

}  // namespace vantro_core::db::common
