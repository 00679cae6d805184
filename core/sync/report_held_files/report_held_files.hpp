// The report-held-files step: tells the service which files this device
// holds in full (a healthy original copy), at most 50 per run, each file
// once: its pending_report_held flag is cleared after a successful report.
//
// Logs "Reporting files we have downloaded" (Info, target
// vantro_core::sync::report_held_files) before the request. A failed request
// ends the pass with its ClientError and clears no flag. Any successful
// answer (JSON or a 204) clears the flags of every reported fingerprint.
#pragma once

#include "core/sync/step.hpp"

namespace vantro_core::sync::report_held_files {

inline constexpr std::string_view log_target = "vantro_core::sync::report_held_files";

[[nodiscard]] StepResult report_held_files(StepContext& ctx);

}  // namespace vantro_core::sync::report_held_files
