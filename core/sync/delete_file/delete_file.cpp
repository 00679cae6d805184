#include "core/sync/delete_file/delete_file.hpp"

#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/db/stored_copies/stored_copies.hpp"
#include "core/sync/delete_file/dao.hpp"
#include "core/text/log_safe.hpp"

#include <filesystem>
#include <system_error>

namespace vantro_core::sync::delete_file {

[[nodiscard]] StepResult delete_file(StepContext& ctx) {
    const auto due = VANTRO_TRY(dao::due_deletion(ctx.dao.conn, ctx.clock.now_utc()));
    if (!due) {
        auto reaped = dao::reap_one_orphan(ctx.dao.conn, ctx.dao.app_storage_dir(), ctx.clock.now_utc());
        if (!reaped) {
            log::warn(log_target, "reap_one_orphan rolled back: {}", reaped.error());
            return std::unexpected(PassError(std::move(reaped).error()));
        }
        return *reaped;
    }
    // The order's own text: the same bytes as the column, so the statements
    // below find its row.
    const std::string path = db::stored_copies::location_text(*due);

    auto in_use = dao::is_path_in_use(ctx.dao.conn, path);
    if (!in_use) {
        // Neither the file nor its order may go on a guess: the order stays
        // for a later pass, and the pass pauses.
        log::warn(log_target, "Could not tell whether {} is in use, keeping it and its deletion order: {}",
                  text::log_safe(path), in_use.error());
        return std::unexpected(PassError(std::move(in_use).error()));
    }
    if (*in_use) {
        dao::remove_pending_deletion(ctx.dao.conn, path);
        return true;
    }

    // remove() deletes a link itself, never what it points to; a path that is
    // already gone answers false without an error.
    std::error_code error;
    std::filesystem::remove(*due, error);
    if (!error) {
        dao::remove_pending_deletion(ctx.dao.conn, path);
        return true;
    }
    log::warn(log_target, "Could not delete {}: {}", text::log_safe(path), error.message());
    Timestamp later = ctx.clock.now_utc();
    later.seconds += retry_after_failure.count();
    dao::postpone_deletion(ctx.dao.conn, path, later);
    return true;
}

}  // namespace vantro_core::sync::delete_file
