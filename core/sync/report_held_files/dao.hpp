// Database reads of the sync engine's report-held-files step.
#pragma once

#include "core/base/web_content_fingerprint.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <expected>
#include <span>
#include <vector>

namespace vantro_core::sync::report_held_files::dao {

// At most 50 files that still owe the server a report and hold a healthy
// original copy. One lock period.
[[nodiscard]] std::expected<std::vector<WebContentFingerprint>, db::DbError> held_files_to_report(
    const db::SharedConnection& connection);

// Clears pending_report_held of each file, one statement each under one lock
// period. A statement that fails or changes other than one row is logged
// through sink_log_expect and skipped (that file is reported again later).
// Fails, changing nothing, only when the statement cannot be prepared
// ("prepare flag_reported failed").
[[nodiscard]] std::expected<void, db::DbError> flag_reported(const db::SharedConnection& connection,
                                               std::span<const WebContentFingerprint> fingerprints);

}  // namespace vantro_core::sync::report_held_files::dao
