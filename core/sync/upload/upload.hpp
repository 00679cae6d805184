// The upload step: delivers one upload ticket per run. The suggest-upload
// step offered pieces, got upload tickets and cached each piece's encrypted
// payload under its ticket; this step packs the cached payloads of the
// lowest-quality ticket into a transfer blob, PUTs it to the ticket's
// pre-signed storage URL (exactly as given, with no header of our own), then
// confirms it with blob/upload-complete and forgets ticket and payloads.
//
// Outcomes (the ticket's fate; "freed" payloads lose their ticket, so the
// suggest-upload step offers them again):
//   no upload ticket                      nothing done
//   expired (expires_at before now; one   ticket deleted, payloads freed; work done
//     expiring at this instant is used)
//   nothing cached for the ticket         Warn "Upload failed : no cached payload for this ticket";
//                                         ticket deleted; work done
//   PUT got no answer (connection,        Info network_failure_text; ticket and payloads kept;
//     time limit, broken transfer)        ConnectionFailure
//   PUT answered 5xx                      Warn storage error line; kept; ServerError("blob storage 5xx")
//   PUT answered any other non-2xx        Warn storage error line; ticket deleted, payloads freed;
//     (403, 404, 429 ...)                 work done
//   PUT answered 2xx (204 included),      kept; that ClientError (a 409 blob-not-uploaded
//     confirmation failed                 included: the blob goes again on a later pass)
//   confirmed (any JSON answer or 204)    ticket and payloads deleted in one transaction; work done
//
// A kept ticket is taken again by the next pass and its blob built afresh.
// The storage error line is "Upload to cloud storage error {}. \n Note :
// pre-signed url : {}" with the answer's status and headers, then the URL.
// Log lines carry a ticket's URL only without its query (the signature).
//
// A database failure ends the pass with its DbError (a failed deletion
// included: reporting work done over a ticket that is still there would
// take it again at once, with no pause); a failed transaction is rolled
// back whole. Log target vantro_core::sync::upload. Runs on the sync thread;
// each database operation holds the lock for itself only, never across a
// request.
#pragma once

#include "core/sync/step.hpp"

#include <string_view>

namespace vantro_core::sync::upload {

inline constexpr std::string_view log_target = "vantro_core::sync::upload";

// The Info line of a PUT that got no answer; its last character is a blank.
inline constexpr std::string_view network_failure_text = "Upload failed : network level error. Are we online ? ";
static_assert(network_failure_text.size() == 53);

// The ServerError text of a 5xx answer from blob storage.
inline constexpr std::string_view storage_5xx_text = "blob storage 5xx";

[[nodiscard]] StepResult upload(StepContext& ctx);

}  // namespace vantro_core::sync::upload
