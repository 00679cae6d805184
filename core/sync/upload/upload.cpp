#include "core/sync/upload/upload.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/next_ticket.hpp"
#include "core/sync/upload/dao.hpp"
#include "core/sync/upload/transfer_blob.hpp"
#include "core/sync/upload_payload_files.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/url_queries.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace vantro_core::sync::upload {
namespace {

std::vector<client::FilePieceDto> as_file_pieces(const std::vector<db::TicketPiece>& pieces) {
    std::vector<client::FilePieceDto> out;
    out.reserve(pieces.size());
    for (const auto& piece : pieces) out.push_back(client::FilePieceDto{piece.fingerprint, piece.piece_index});
    return out;
}

// The answer's status and headers, as the storage error line shows them.
std::string answer_text(const client::Answer& answer) {
    std::string out = fmt::format("Response {{ status: {}, headers: {{", answer.status);
    for (std::size_t i = 0; i < answer.headers.size(); ++i) {
        out += fmt::format("{}\"{}\": \"{}\"", i == 0 ? "" : ", ", answer.headers[i].first, answer.headers[i].second);
    }
    out += "} }";
    return out;
}

}  // namespace

[[nodiscard]] StepResult upload(StepContext& ctx) {
    const auto& connection = ctx.dao.conn;
    const auto ticket = VANTRO_TRY(next_transfer_ticket(connection, TransferTicketType::Upload));
    if (!ticket) {
        // Payload files whose rows went without them (a stop in between, or
        // request rows deleted with their album or file): nothing names them.
        (void)VANTRO_TRY(upload_payload_files::sweep_orphans(connection));
        return false;
    }

    if (ticket->expires_at < ctx.clock.now_utc()) {
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket->id));
        return true;
    }

    const std::string shown_url = text::log_safe(text::without_url_queries(ticket->url));
    log::info(log_target, "Uploading files : {} to {}", log_forms::file_pieces(as_file_pieces(ticket->pieces)),
              shown_url);

    auto blob = VANTRO_TRY(open_transfer_blob(ticket->id, connection));
    if (!blob) {
        log::warn(log_target, "Upload failed : no cached payload for this ticket");
        VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket->id));
        return true;
    }
    log::info(log_target, "build payload has {}", blob->size());

    const auto answer = ctx.client.put(ticket->url, *blob);
    blob.reset();  // its payload files are closed before the confirmation may remove them
    if (!answer) {
        // Whatever kept the answer away (no connection, the time limit, a
        // transfer that broke off), storage may be back on the next try.
        log::info(log_target, "{}", network_failure_text);
        return std::unexpected(PassError(client::ClientError::connection_failure()));
    }

    // A 2xx head means storage took the blob; what its body says does not
    // matter, even when the body broke off.
    if (answer->status >= 200 && answer->status <= 299) {
        const client::UploadCompleteRequest confirmation{.blob_ids = {ticket->id}};
        auto confirmed = client::call(ctx.client, client::endpoints::blob_upload_complete, confirmation);
        if (!confirmed) return std::unexpected(PassError(std::move(confirmed).error()));
        VANTRO_TRY_VOID(dao::finish_ticket(connection, ticket->id));
        return true;
    }

    // The headers might name a URL with a signature of its own.
    log::warn(log_target, "Upload to cloud storage error {}. \n Note : pre-signed url : {}",
              text::log_safe(text::without_url_queries(answer_text(*answer))), shown_url);
    if (answer->status >= 500 && answer->status <= 599) {
        return std::unexpected(PassError(client::ClientError::server_error(std::string(storage_5xx_text))));
    }
    VANTRO_TRY_VOID(dao::delete_ticket(connection, ticket->id));
    return true;
}

}  // namespace vantro_core::sync::upload
