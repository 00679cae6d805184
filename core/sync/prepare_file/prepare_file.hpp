// The prepare-file step: turns one photo that a command queued in
// pending_files into a photo of its album, recorded where it lies (it is not
// copied), with its SetFileLocal journal entry, its pieces offered for upload
// and its thumbnail derived.
//
// One row per run; any row taken counts as work and leaves pending_files in
// the same run, whatever becomes of it (a photo that cannot be prepared is not
// retried). A path that lies in the database's app storage folder, as the file
// system reaches it, is refused: the program's own copies must not come back
// in as new photos. Log lines (target vantro_core::sync::prepare_file, Warn):
//   "Won't add path {} because it belongs to the app data"
//   "Failed to prepare path {}"                  (unreadable, vanished, no image)
//   "Failed to derive the thumbnail of {}: {}"   (the photo stays, without thumbnail)
// Makes no request. Ends the pass with a DbError only when the row cannot be
// deleted (logged at Warn).
#pragma once

#include "core/sync/step.hpp"

namespace vantro_core::sync::prepare_file {

inline constexpr std::string_view log_target = "vantro_core::sync::prepare_file";

[[nodiscard]] StepResult prepare_file(StepContext& ctx);

}  // namespace vantro_core::sync::prepare_file
