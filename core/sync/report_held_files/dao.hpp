// Database reads of the sync engine's report-held-files step.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "core/base/web_content_fingerprint.hpp"

#include <vector>

namespace vantro_core::sync::report_held_files::dao {

// At most 50 files that still owe the server a report and hold a healthy
// original copy. One lock period.
std::vector<WebContentFingerprint> held_files_to_report(const db::SharedConnection& connection);

}  // namespace vantro_core::sync::report_held_files::dao
