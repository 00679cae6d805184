#include "core/sync/upload/dao.hpp"

#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/sqlite/sqlite.hpp"
#include "core/sync/unreadable_rows.hpp"
#include "core/sync/upload_payload_files.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantro_core::sync::upload::dao {
namespace {

// Turns SQLite's secure deletion off on the connection until end(), or until
// the guard goes, which puts back the setting it found (a failure there is
// ignored: the setting only decides whether freed pages are zeroed).
class SecureDeleteOff {
public:
    [[nodiscard]] static std::expected<SecureDeleteOff, db::DbError> begin(db::Connection& connection) {
        auto query = VANTRO_TRY(connection.prepare("PRAGMA secure_delete"));
        if (!VANTRO_TRY(query.step())) return std::unexpected(db::DbError::no_row());
        const auto found = VANTRO_TRY(db::Row(query).get<std::int64_t>(0));
        VANTRO_TRY_VOID(connection.execute_batch("PRAGMA secure_delete = 0"));
        return SecureDeleteOff(connection, found);
    }
    SecureDeleteOff(SecureDeleteOff&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), found_(other.found_) {}
    SecureDeleteOff(const SecureDeleteOff&) = delete;
    SecureDeleteOff& operator=(const SecureDeleteOff&) = delete;
    SecureDeleteOff& operator=(SecureDeleteOff&&) = delete;
    ~SecureDeleteOff() { (void)end(); }

    [[nodiscard]] std::expected<void, db::DbError> end() {
        if (!connection_) return {};
        db::Connection& connection = *std::exchange(connection_, nullptr);
        return connection.execute_batch(fmt::format("PRAGMA secure_delete = {}", found_));
    }

private:
    SecureDeleteOff(db::Connection& connection, std::int64_t found) : connection_(&connection), found_(found) {}
    db::Connection* connection_;
    std::int64_t found_;
};

}  // namespace

[[nodiscard]] std::expected<void, db::DbError> visit_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id,
    const std::function<void(std::size_t count, std::uint64_t bytes)>& sized,
    const std::function<void(const TicketPayloadView&)>& each) {
    // Rows that did not read were left aside (core/sync/unreadable_rows.hpp):
    // the ticket's blob is made of the others.
    static const std::string listing =
        "select f.web_content_fingerprint, rrp.resolution, rrp.piece_index, rrp.id,\n"
        "count(*) over (), sum(coalesce(length(up.payload), up.file_size)) over (), up.file_size, f.id\n"
        "from recently_requested_pieces rrp\n"
        "join upload_payloads up on up.id = rrp.id\n"
        "join album_files af on af.id = rrp.album_file_id\n"
        "join files f on f.id = af.file_id\n"
        "where rrp.ticket_id = ?1\n"
        "and " + not_set_aside("rrp.id", "recently_requested_pieces") + "\n"
        "and " + not_set_aside("up.id", "upload_payloads") + "\n"
        "and " + not_set_aside("f.id", "files") + "\n"
        "order by rrp.piece_index, rrp.id";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    // The row that did not read: its table and id.
    std::optional<std::pair<std::string_view, std::int64_t>> unreadable;
    const auto visit = [&](db::Connection& c) -> std::expected<void, db::DbError> {
        // The order needs a sort, and SQLite's sorter copies every column it
        // carries: a payload of megabytes would be copied several times over.
        // So the sort carries the payloads' lengths alone (length() reads them
        // from the record head), and each payload is read by its row while
        // the listing is still under way: its open read keeps one snapshot
        // for the list and the payloads.
        auto rows = VANTRO_TRY(c.prepare(listing));
        VANTRO_TRY_VOID(rows.bind_all(ticket_id));
        auto payload_of = VANTRO_TRY(c.prepare("select payload from upload_payloads where id = ?1"));
        const auto folder = upload_payload_files::folder_of(c);
        bool first = true;
        while (VANTRO_TRY(rows.step())) {
            const db::Row row(rows);
            db::RowReader r(row);
            const auto request_id = r.get<std::int64_t>(3);
            const auto file_id = r.get<std::int64_t>(7);
            const auto count = r.get<std::int64_t>(4);
            const auto bytes = r.get<std::int64_t>(5);
            if (r.error()) return std::unexpected(*r.error());
            TicketPayloadView view{r.get<WebContentFingerprint>(0), Resolution::Original, 0, {}, std::nullopt, 0, 0};
            if (r.error()) {
                unreadable.emplace("files", file_id);
                return std::unexpected(*r.error());
            }
            view.resolution = r.get<Resolution>(1);
            view.piece_index = r.get<PieceIndex>(2);
            if (r.error()) {
                unreadable.emplace("recently_requested_pieces", request_id);
                return std::unexpected(*r.error());
            }
            // A blob's entry says its payload's length in 32 bits.
            const auto file_size = r.get<std::optional<std::uint32_t>>(6);
            if (r.error()) {
                unreadable.emplace("upload_payloads", request_id);
                return std::unexpected(*r.error());
            }
            if (first) sized(static_cast<std::size_t>(count), static_cast<std::uint64_t>(bytes));
            first = false;
            view.request_id = request_id;
            if (file_size) {
                // The file of a row is written whole before the row commits
                // and removed only after it goes, on this thread.
                view.file = folder ? upload_payload_files::file_of(*folder, request_id) : std::filesystem::path();
                view.size = static_cast<std::uint64_t>(*file_size);
                each(view);
                continue;
            }

            sqlite3_reset(payload_of.raw());
            VANTRO_TRY_VOID(payload_of.bind_all(request_id));
            // Listed in this same snapshot: the row is there.
            if (!VANTRO_TRY(payload_of.step())) return std::unexpected(db::DbError::no_row());
            // The view points into SQLite's memory, valid until the next step.
            const auto payload = VANTRO_TRY(db::Row(payload_of).value(0));
            if (payload.type != db::ValueType::Blob) {
                unreadable.emplace("upload_payloads", request_id);
                return std::unexpected(db::DbError::conversion_failure("payload", db::invalid_type(payload.type)));
            }
            view.payload = payload.blob;
            view.size = view.payload.size();
            each(view);
        }
        if (first) sized(0, 0);
        return {};
    };
    auto visited = [&] {
        auto locked = connection.lock();
        return visit(*locked);
    }();
    if (visited) return {};
    // The same policy as the other reads: an environmental failure or data
    // that does not read is answered (the row left aside), anything else
    // stops the program.
    if (unreadable && db::common::detail::is_unreadable_data(visited.error())) {
        return std::unexpected(set_aside(connection, unreadable->first, unreadable->second, std::move(visited).error()));
    }
    return db::common::detail::environmental_or_stop(std::move(visited).error());
}

[[nodiscard]] std::expected<std::vector<TicketPayload>, db::DbError> upload_ticket_payloads(
    const db::SharedConnection& connection, std::int64_t ticket_id) {
    std::vector<TicketPayload> payloads;
    VANTRO_TRY_VOID(visit_ticket_payloads(
        connection, ticket_id, [&](std::size_t count, std::uint64_t) { payloads.reserve(count); },
        [&](const TicketPayloadView& view) {
            TicketPayload payload{view.fingerprint, view.resolution, view.piece_index,
                                  {view.payload.begin(), view.payload.end()}};
            if (view.file) {
                payload.payload.resize(static_cast<std::size_t>(view.size));
                if (!upload_payload_files::read_exactly(*view.file, payload.payload)) return;
            }
            payloads.push_back(std::move(payload));
        }));
    return payloads;
}

[[nodiscard]] std::expected<void, db::DbError> delete_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id) {
    auto locked = connection.lock();
    VANTRO_TRY_VOID(locked->execute("delete from transfer_tickets where id = ?1", ticket_id));
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> forget_payloads(const db::SharedConnection& connection,
                                                               std::span<const std::int64_t> request_ids) {
    auto locked = connection.lock();
    auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
    for (const std::int64_t id : request_ids) {
        VANTRO_TRY_VOID(locked->execute("delete from upload_payloads where id = ?1", id));
    }
    VANTRO_TRY_VOID(tx.commit());
    return {};
}

[[nodiscard]] std::expected<void, db::DbError> finish_ticket(const db::SharedConnection& connection,
                                                             std::int64_t ticket_id) {
    auto locked = connection.lock();
    // The guard rolls back on every early return.
    auto tx = VANTRO_TRY(db::Transaction::begin(*locked));
    const auto folder = upload_payload_files::folder_of(*locked);
    std::vector<std::int64_t> in_files;
    if (folder) {
        auto listed = VANTRO_TRY(locked->prepare(
            "select id from upload_payloads where file_size is not null "
            "and id in (select id from recently_requested_pieces where ticket_id = ?1)"));
        VANTRO_TRY_VOID(listed.bind_all(ticket_id));
        while (VANTRO_TRY(listed.step())) in_files.push_back(VANTRO_TRY(db::Row(listed).get<std::int64_t>(0)));
    }
    {
        // The cached payloads are ciphertext: zeroing their pages as they are
        // freed (secure deletion, on for every other delete) would write each
        // megabyte once more for nothing.
        auto plain_delete = VANTRO_TRY(SecureDeleteOff::begin(*locked));
        VANTRO_TRY_VOID(locked->execute(
            "delete from upload_payloads where id in (select id from recently_requested_pieces where ticket_id = ?1)",
            ticket_id));
        VANTRO_TRY_VOID(plain_delete.end());
    }
    VANTRO_TRY_VOID(locked->execute("delete from recently_requested_pieces where ticket_id = ?1", ticket_id));
    VANTRO_TRY_VOID(locked->execute("delete from transfer_tickets where id = ?1", ticket_id));
    VANTRO_TRY_VOID(tx.commit());
    // Only once no row names them.
    if (folder) upload_payload_files::remove_files(*folder, in_files);
    return {};
}

}  // namespace vantro_core::sync::upload::dao
