// The request-file step: gets missing pieces of photos on their way to this
// device. At most one unit of work per run:
//
//   - It looks at the missing pieces last asked for more than 4 hours ago (0:
//     never asked), at most 50, longest waiting first, each file's best
//     missing resolution only, of files held by online filesystem albums.
//     Nothing is asked for until the longest-waiting of them was last asked
//     for at least 6 hours ago, so re-requests gather into batches.
//   - A missing resolution that a better stored copy here can give is derived
//     instead (work done, nothing asked). Only when none can be derived does
//     it send one blob/get request for all of the pieces, store the download
//     tickets of the answer for the albums they name (the download step
//     fetches them later; tickets of groups unknown here are dropped), and
//     stamp every piece asked for with the step clock's time.
//
// Answers: a ServerError is logged and the pieces stamped all the same (work
// done); an answer that is not a ticket list is logged ("Request chunk ,
// reply parsing failure") and treated alike; any other failed request ends
// the pass with its ClientError and stamps nothing. A database failure ends
// the pass with its DbError; what was stored before it stays. Log target
// vantro_core::sync::request_file; ticket URLs never reach its lines.
#pragma once

#include "core/sync/step.hpp"

#include <chrono>

namespace vantro_core::sync::request_file {

inline constexpr std::string_view log_target = "vantro_core::sync::request_file";

// A piece is asked for again only when it was last asked for longer ago than this...
inline constexpr std::chrono::seconds request_again_after{14'400};
// ...and only once the longest-waiting piece was last asked for this long ago.
inline constexpr std::chrono::seconds request_trigger_after{21'600};

[[nodiscard]] StepResult request_file(StepContext& ctx);

}  // namespace vantro_core::sync::request_file
