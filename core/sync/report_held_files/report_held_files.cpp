/*
 * Sends one batch of owed files and clears their flags only after the service has answered with
 * success. A stop between the two leaves the flags set, so files are reported twice rather than
 * never. False means nothing was due; true means a batch went out, and more may be waiting.
 */
#include "core/sync/report_held_files/report_held_files.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/endpoints/endpoints.hpp"
#include "core/sync/report_held_files/dao.hpp"

namespace vantro_core::sync::report_held_files {

[[nodiscard]] StepResult report_held_files(StepContext& ctx) {
    auto fingerprints = VANTRO_TRY(dao::held_files_to_report(ctx.dao.conn));
    if (fingerprints.empty()) return false;

    log::info(log_target, "Reporting files we have downloaded");
    const client::ReportHeldFilesRequest request{.content_fingerprints = fingerprints};
    auto sent = client::call(ctx.client, client::endpoints::blob_report_held_files, request);
    if (!sent) return std::unexpected(PassError(std::move(sent).error()));

    // Clears exactly the fingerprints that were sent, so a file that became due during the request
    // keeps its flag.
    if (auto flagged = dao::flag_reported(ctx.dao.conn, fingerprints); !flagged) {
        log::warn(log_target, "prepare flag_reported failed: {}", flagged.error());
        return std::unexpected(PassError(std::move(flagged).error()));
    }
    return true;
}

}  // namespace vantro_core::sync::report_held_files
