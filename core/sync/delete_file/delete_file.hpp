// The delete-file step: carries out, one per run, the deletions that the
// writers of stored copies queued in pending_deletions once they are due, and
// when none is due turns one orphaned stored copy (no file owns it) into a
// deletion due at once.
//
// - A due path that a stored copy of some file records again (any status) is
//   kept; its order goes. When that check fails, the file and its order both
//   stay (Warn line) and the pass ends with the DbError, so a later pass asks
//   again.
// - Queued paths are deleted where they lie, in the download folders too (the
//   writers queue only copies they replaced). A symbolic link is removed
//   itself; its target stays.
// - A path already gone: the order goes, silently.
// - Any other failure: Warn "Could not delete {}: {}" (path, the system's
//   text; target vantro_core::sync::delete_file) and the order is postponed
//   by 3600 s from now.
// - An orphan's location is queued only when it lies in the database's app
//   storage folder as the file system reaches it (file::lies_inside_resolved),
//   so a user's own photo, however its path is spelled, is never queued.
// Every time comes from the step's clock. Makes no request; ends the pass with
// a DbError only when the in-use check or the orphan transaction fails (the
// latter rolled back; both logged at Warn).
#pragma once

#include "core/sync/step.hpp"

#include <chrono>

namespace vantro_core::sync::delete_file {

inline constexpr std::string_view log_target = "vantro_core::sync::delete_file";

// How long a deletion that failed waits before it is tried again.
inline constexpr std::chrono::seconds retry_after_failure{3600};

[[nodiscard]] StepResult delete_file(StepContext& ctx);

}  // namespace vantro_core::sync::delete_file
