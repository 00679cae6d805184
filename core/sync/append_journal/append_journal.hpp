// The append-journal step: pushes one album's waiting local journal entries
// per run (journal/push), at most 100, oldest first, from the online album
// with the most of them (an encrypted album whose secret is unknown is never
// chosen).
//
// Each entry travels in its wire form (core/command/to_wire.hpp), sealed under
// the album's secret when the album is end-to-end encrypted, else under the
// fallback journal key; a group secret inside a join is always sealed under
// the album's own secret. Before the request, outside any transaction:
//   - an entry whose album file is gone is deleted and left out;
//   - an entry that can never be sent (a content that does not read, a
//     command only the service writes, or a join carrying a secret in an
//     album that has none to seal it under; only a hand-made row, as through
//     init.sql, holds one) is marked 'push_denied' with a Warn line and left
//     out;
//   - an entry whose album file is stored but does not read (a meta, key or
//     piece counts that do not parse) is marked 'push_denied' with an Error
//     line naming the row and left out: pushed without them, it would
//     announce a photo that no other device could fetch.
// The request goes even when nothing is left in it: the answer still tells
// which journal indexes other devices used meanwhile.
//
// Outcomes:
//   - answered: the entries take their indexes (dao::record_push, one
//     transaction), then each pushed SetOrganisation sets the album's
//     organisation; work done;
//   - refused with "command-not-allowed": the named kinds (wire names,
//     aliases included; unknown names skipped) are forbidden in the album and
//     the sent entries of those kinds denied for good (dao::deny_push, one
//     transaction, then album_list_changed). Work done when an entry was
//     denied; when the refusal names no kind of the batch the pass ends with
//     the refusal, so the loop pauses instead of pushing the same batch again
//     at once;
//   - an answer that is not an AppendJournalResponse records nothing and ends
//     the pass with ClientError::server_error(parse_failure_text), after a
//     Warn line with the reason;
//   - any other failed request ends the pass with its ClientError, nothing
//     written: the same batch goes again on a later pass;
//   - a database failure ends the pass with its DbError; a transaction that
//     failed is rolled back whole. A failure after the service accepted the
//     batch means the batch is pushed again later (the service keeps both).
//
// Log target vantro_core::sync::append_journal. Runs on the sync thread; each
// database operation holds the lock for itself only, never across the request.
#pragma once

#include "core/sync/step.hpp"

namespace vantro_core::sync::append_journal {

inline constexpr std::string_view log_target = "vantro_core::sync::append_journal";

// The error text of an answer that is not an AppendJournalResponse.
inline constexpr std::string_view parse_failure_text = "parse AppendJournalResponse";

[[nodiscard]] StepResult append_journal(StepContext& ctx);

}  // namespace vantro_core::sync::append_journal
