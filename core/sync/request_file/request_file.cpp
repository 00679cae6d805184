#include "core/sync/request_file/request_file.hpp"

#include "core/base/log.hpp"
#include "core/base/sink_log.hpp"
#include "core/base/try.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/db/stored_copies/derive.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/request_file/dao.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <chrono>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace vantro_core::sync::request_file {
namespace {

std::int64_t millis_before(Timestamp now, std::chrono::seconds span) {
    return now.millis() - std::chrono::duration_cast<std::chrono::milliseconds>(span).count();
}

// Tries each missing (file, resolution) once, in row order. True when one of
// them was derived: that is this run's unit of work.
bool derived_one(const db::front_dao::Dao& dao, const std::vector<dao::PieceToRequest>& pieces) {
    std::set<std::pair<FileId, Resolution>> tried;
    for (const auto& piece : pieces) {
        if (!tried.emplace(piece.file, piece.resolution).second) continue;
        auto derived = db::derive::derive_resolution(dao, piece.file, piece.resolution);
        if (derived) return true;
        if (std::holds_alternative<db::derive::NoSource>(derived.error())) continue;
        log::warn(log_target, "Failed to derive {} of {}: {}", log_forms::resolution(piece.resolution),
                  log_forms::file_id(piece.file), log_forms::derive_error(derived.error()));
    }
    return false;
}

client::GetBlobRequest blob_request(const std::vector<dao::PieceToRequest>& pieces) {
    client::GetBlobRequest request;
    request.files.reserve(pieces.size());
    for (const auto& piece : pieces) {
        request.files.push_back(client::RequestedPiece{.resolution = piece.resolution,
                                                       .group_ids = piece.web_ids,
                                                       .content_fingerprint = piece.fingerprint,
                                                       .piece_index = piece.piece_index});
    }
    return request;
}

// Stores the tickets of albums known here. A ticket refused because its
// album went meanwhile is logged and passed over.
std::expected<void, db::DbError> store_tickets(const db::SharedConnection& connection,
                                               std::vector<client::GroupTicket> tickets) {
    for (auto& granted : tickets) {
        const auto album = VANTRO_TRY(db::common::get_album_id_by_web_id(connection, granted.group_id));
        if (!album) continue;
        log::info(log_target, "Received download ticket");
        auto stored = dao::insert_download_ticket(connection, *album, std::move(granted.ticket));
        if (stored) continue;
        if (const auto* refused = std::get_if<ForeignKeyViolation>(&stored.error())) {
            sink_log::log_ignored_error(log_forms::foreign_key_violation(*refused));
            continue;
        }
        return std::unexpected(std::get<db::DbError>(std::move(stored).error()));
    }
    return {};
}

// Every piece asked for, answered or not, waits its hours before it is asked
// for again. A failed stamp ends the run: left unstamped, the pieces would
// be asked for again on every pass.
std::expected<void, db::DbError> stamp_all(const db::SharedConnection& connection, SyncClock& clock,
                                           const std::vector<dao::PieceToRequest>& pieces) {
    for (const auto& piece : pieces) {
        const auto changed = VANTRO_TRY(
            dao::stamp_request(connection, piece.file, piece.resolution, piece.piece_index, clock.now_utc().millis()));
        if (changed != 1) sink_log::sink_log_expect(changed);
    }
    return {};
}

}  // namespace

[[nodiscard]] StepResult request_file(StepContext& ctx) {
    const Timestamp now = ctx.clock.now_utc();
    auto pieces = VANTRO_TRY(dao::pieces_to_request(ctx.dao.conn, millis_before(now, request_again_after)));
    if (pieces.empty()) return false;
    if (pieces.front().last_request_time > millis_before(now, request_trigger_after)) return false;

    if (derived_one(ctx.dao, pieces)) return true;

    log::info(log_target, "Requesting chunks");
    auto answer = client::call(ctx.client, client::endpoints::blob_get, blob_request(pieces));
    if (!answer) {
        if (answer.error().kind() != client::ClientError::Kind::ServerError) {
            return std::unexpected(PassError(std::move(answer).error()));
        }
        log::info(log_target, "blob/get returned HTTP error ({}); stamping pieces",
                  text::log_safe(text::without_url_queries(answer.error().server_text())));
    } else if (auto granted = client::GetBlobResponse::from_json_value(*answer); !granted) {
        // Asking again at once would most likely bring the same answer: the
        // pieces wait their hours like answered ones.
        log::warn(log_target, "Request chunk , reply parsing failure");
    } else {
        VANTRO_TRY_VOID(store_tickets(ctx.dao.conn, std::move(granted->online)));
    }

    VANTRO_TRY_VOID(stamp_all(ctx.dao.conn, ctx.clock, pieces));
    return true;
}

}  // namespace vantro_core::sync::request_file
