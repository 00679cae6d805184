/*
 * Stores transfer tickets and clears piece requests with SQL run under the connection's lock. Each
 * operation is a pair: the try form does the work and returns its failures, and the plain form
 * calls it and passes a database error to impossible(). Inserting flattens a ticket's pieces into
 * one text column and tells a missing album apart from other errors.
 */
#include "core/db/queries/tickets.hpp"

#include "core/base/fatal.hpp"
#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <sqlite3.h>

namespace vantro_core::db::common {
namespace {

// The serialized_file_pieces text of a ticket's pieces (core/db/schema/models.hpp).
std::string serialize_file_pieces(const std::vector<client::FilePieceDto>& pieces) {
    std::string text;
    for (const auto& piece : pieces) {
        // The text is empty only before the first piece, since each piece adds at least a colon.
        // Two pieces give "fp:0,fp:1", and an empty list gives an empty text.
        if (!text.empty()) text.push_back(',');
        text += piece.content_fingerprint.to_string();
        text.push_back(':');
        text += std::to_string(piece.piece_index);
    }
    return text;
}

}  // namespace

[[nodiscard]] std::expected<void, ForeignKeyViolation> insert_transfer_tickets(const SharedConnection& connection, AlbumId album,
                                                                 std::vector<client::TransferTicket> tickets,
                                                                 TransferTicketType type) {
    auto stored = try_insert_transfer_tickets(connection, album, std::move(tickets), type);
    if (stored) return {};
    // A null pointer means the variant holds ForeignKeyViolation, which is left for the caller to
    // handle.
    if (const auto* failure = std::get_if<DbError>(&stored.error())) {
        impossible(fmt::format("insert transfer_tickets failed: {}", *failure));
    }
    return std::unexpected(ForeignKeyViolation{});
}

[[nodiscard]] std::expected<void, InsertTicketsError> try_insert_transfer_tickets(
    const SharedConnection& connection, AlbumId album, std::vector<client::TransferTicket> tickets,
    TransferTicketType type) {
    auto locked = connection.lock();
    // Declared after the lock and so destroyed before it: a rollback on an early return still runs
    // with the connection held.
    auto transaction = Transaction::begin(*locked);
    if (!transaction) return std::unexpected(std::move(transaction).error());
    // The conflict clause covers uniqueness, not foreign keys, so a missing album still fails the
    // insert. With no tickets nothing is inserted, and even an unknown album gives success.
    auto statement = locked->prepare(
        "insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type) "
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
        "        on conflict do nothing\n        ");
    if (!statement) return std::unexpected(std::move(statement).error());

    // On any failure the transaction guard rolls back.
    for (const auto& ticket : tickets) {
        // SQLite refuses new bindings on a statement that was stepped and not reset.
        sqlite3_reset(statement->raw());
        auto inserted = [&]() -> std::expected<int, DbError> {
            auto bound = statement->bind_all(ticket.id, album, ticket.url, serialize_file_pieces(ticket.files),
                                             ticket.resolution, ticket.expires_at, type);
            if (!bound) return std::unexpected(std::move(bound).error());
            return statement->run();
        }();
        if (!inserted) {
            // The extended code is needed because the primary SQLITE_CONSTRAINT also covers other
            // constraints, such as NOT NULL and CHECK.
            if (inserted.error().kind == DbError::Kind::Sqlite &&
                inserted.error().extended_code == SQLITE_CONSTRAINT_FOREIGNKEY) {
                return std::unexpected(ForeignKeyViolation{});
            }
            return std::unexpected(std::move(inserted).error());
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed).error());
    return {};
}

void delete_recently_requested_piece(const SharedConnection& connection, AlbumId album,
                                     std::span<const client::FilePieceDto> pieces, Resolution resolution) {
    if (auto deleted = try_delete_recently_requested_piece(connection, album, pieces, resolution); !deleted) {
        impossible(fmt::format("delete recently_requested_pieces failed: {}", deleted.error()));
    }
}

[[nodiscard]] std::expected<std::size_t, DbError> try_delete_recently_requested_piece(
    const SharedConnection& connection, AlbumId album, std::span<const client::FilePieceDto> pieces,
    Resolution resolution) {
    auto locked = connection.lock();
    std::size_t deleted = 0;
    for (const auto& piece : pieces) {
        // Requests point at album files, so the subquery finds those of this album that have the
        // fingerprint. The placeholder numbers follow the argument order, not their order in the
        // text.
        deleted += static_cast<std::size_t>(VANTRO_TRY(locked->execute(
            "delete from recently_requested_pieces where resolution=?3 and piece_index = ?4 and album_file_id in "
            "(select af.id from album_files af join files f on af.file_id = f.id where af.album_id=?1 and "
            "f.web_content_fingerprint=?2)",
            album, piece.content_fingerprint, resolution, piece.piece_index)));
    }
    return deleted;
}

}  // namespace vantro_core::db::common
