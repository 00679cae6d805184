// Database side of the sync engine's upload step: the payloads cached for an
// upload ticket, and forgetting the ticket.
//
// Each function takes the shared connection's lock for itself only. A failed
// statement is answered; nothing here stops the program.
#pragma once

#include "core/base/enums.hpp"
#include "core/base/ids.hpp"
#include "core/base/web_content_fingerprint.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <functional>
#include <span>
#include <vector>

namespace vantro_core::sync::upload::dao {

struct TicketPayload {
    WebContentFingerprint fingerprint;
    Resolution resolution = Resolution::Original;
    PieceIndex piece_index = 0;
    std::vector<std::uint8_t> payload;
    friend bool operator==(const TicketPayload&, const TicketPayload&) = default;
};

// One cached payload as the database holds it: `payload` points into
// SQLite's memory and is valid only during the call it is handed to. A large
// payload kept in a file (core/sync/upload_payload_files.hpp) has no bytes
// here but its `file`, of `size` bytes.
struct TicketPayloadView {
    WebContentFingerprint fingerprint;
    Resolution resolution = Resolution::Original;
    PieceIndex piece_index = 0;
    std::span<const std::uint8_t> payload;
    std::optional<std::filesystem::path> file;
    std::uint64_t size = 0;
    std::int64_t request_id = 0;
};

// The payloads upload_ticket_payloads gives, in its order, handed to `each`
// one by one without being copied out of the database, after `sized` got
// their count and total bytes (so a blob's buffer is set aside once: a
// piece of megabytes would otherwise be copied twice on its way); `sized` is
// called once, with a count of 0 when the ticket has none. One lock period
// and one read snapshot; `sized` and `each` must not take the lock. A row
// that does not read (its request, its payload or its file) is left aside
// and answered as the error naming it (core/sync/unreadable_rows.hpp): the
// next call lists the ticket's other payloads, and the suggest-upload step
// leaves the request aside too.
[[nodiscard]] std::expected<void, db::DbError> visit_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id,
    const std::function<void(std::size_t count, std::uint64_t bytes)>& sized,
    const std::function<void(const TicketPayloadView&)>& each);

// The prepared payloads of the requested pieces given to an upload ticket,
// by piece number, then by request row. One lock period. A payload whose file
// cannot be read is left out.
[[nodiscard]] std::expected<std::vector<TicketPayload>, db::DbError> upload_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id);

// Deletes the ticket alone. Its cached payloads stay, their ticket_id set to
// null by the schema, so the suggest-upload step offers them again. One
// statement; a ticket already gone is no error.
[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id);

// Forgets the cached payloads of these request rows (their files are left
// to the sweep), so that the suggest-upload step makes them again.
[[nodiscard]] std::expected<void, db::DbError> forget_payloads(const db::SharedConnection& connection,
                                                               std::span<const std::int64_t> request_ids);

// Forgets a confirmed ticket: its cached payloads, then the ticket, in one
// transaction, so a failure leaves both as they were (rolled back) and a
// confirmed ticket is never left without its payloads being gone too. The
// files of its payloads are removed after the commit.
[[nodiscard]] std::expected<void, db::DbError> finish_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id);

}  // namespace vantro_core::sync::upload::dao
