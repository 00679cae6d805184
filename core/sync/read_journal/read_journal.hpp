// The read-journal step: fills the placeholders of one album's journal per
// run. It takes the online album with the most placeholders (entries that the
// service holds and this device has not read), asks journal/read for their
// 100 lowest indexes, and hands the entries of the answer, in ascending index
// order, to the journal replay (replay.hpp), which applies each one and
// records its outcome. Albums without a server group are never read.
//
// What the answer may hold:
//   an asked index      replayed (whatever its value: the replay records an
//                       unreadable one as such, so it stops being a placeholder)
//   an omitted index    stays a placeholder and is asked for again next run
//   an index not asked  dropped, with one Info line per answer naming them all
//                       (the replay would overwrite the row at that index,
//                       however it had ended)
// The step did work when it replayed at least one entry. An answer that gives
// none of the asked indexes is no work: the pass goes on to the later steps
// (rather than asking again at once, for ever, while they wait).
//
// Errors that end the pass, with nothing written:
//   a failed request                 its ClientError
//   an answer that is no ReadJournalResponse (a 204 arrives as null)
//                                    ClientError::server_error(answer_failure_text),
//                                    after an Error line with the reader's
//                                    message, every URL in it without its query
//   a database failure choosing the batch
//                                    its DbError, after a Warn line
// A database failure of the replay ends the pass with its DbError: the entry
// it stopped at and the ones after it stay placeholders (replay.hpp).
//
// Log target vantro_core::sync::read_journal. Runs on the sync thread; no
// lock is held across the request.
#pragma once

#include "core/sync/step.hpp"

#include <string_view>

namespace vantro_core::sync::read_journal {

// The text of the ServerError that an unreadable answer ends the pass with.
inline constexpr std::string_view answer_failure_text = "parse ReadJournalResponse";

[[nodiscard]] StepResult read_journal(StepContext& ctx);

}  // namespace vantro_core::sync::read_journal
