#include "core/sync/prepare_file/prepare_file.hpp"

#include "core/base/fatal.hpp"
#include "core/base/log.hpp"
#include "core/base/try.hpp"
#include "core/db/schema/models.hpp"
#include "core/db/stored_copies/add_album_file.hpp"
#include "core/db/stored_copies/derive.hpp"
#include "core/db/stored_copies/reeval_path.hpp"
#include "core/db/stored_copies/stored_copies.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/read_verified.hpp"
#include "core/sync/log_forms.hpp"
#include "core/sync/prepare_file/dao.hpp"
#include "core/text/log_safe.hpp"

#include <array>

namespace vantro_core::sync::prepare_file {
namespace {

[[nodiscard]] StepResult take_row(StepContext& ctx, const dao::PendingFile& pending) {
    if (auto deleted = dao::delete_pending_file(ctx.dao.conn, pending.id); !deleted) {
        log::warn(log_target, "Could not delete pending file {}: {}", pending.id, deleted.error());
        return std::unexpected(PassError(std::move(deleted).error()));
    }
    return true;
}

}  // namespace

[[nodiscard]] StepResult prepare_file(StepContext& ctx) {
    // The photo is read once for its record and its thumbnail.
    const file::VerifiedReadScope verified_reads;
    const auto pending = VANTRO_TRY(dao::next_pending_file(ctx.dao.conn));
    if (!pending) return false;
    const std::string shown = text::log_safe(db::stored_copies::location_text(pending->path));

    if (file::lies_inside_resolved(pending->path, ctx.dao.app_storage_dir())) {
        log::warn(log_target, "Won't add path {} because it belongs to the app data", shown);
        return take_row(ctx, *pending);
    }

    // A database that cannot record the photo (a full disk, say) ends the pass
    // with the row kept, so the photo is prepared again after the pause.
    if (auto reevaluated = db::reeval_path::reeval_path(ctx.dao, pending->path); !reevaluated) {
        log::warn(log_target, "Could not record path {}: {}", shown, reevaluated.error());
        return std::unexpected(PassError(std::move(reevaluated).error()));
    }
    const auto copy = VANTRO_TRY([&] {
        auto locked = ctx.dao.conn.lock();
        return db::FileResolutionRow::select_at_path(*locked, pending->path);
    }());
    if (!copy || !copy->file_id) {
        log::warn(log_target, "Failed to prepare path {}", shown);
        return take_row(ctx, *pending);
    }
    const FileId file_id = *copy->file_id;

    const std::filesystem::path name = pending->path.filename();
    if (name.empty()) impossible("weird path you passed here !");
    const auto file_row = VANTRO_TRY([&] {
        auto locked = ctx.dao.conn.lock();
        return db::FileRow::select_by_id(*locked, file_id);
    }());
    const command::FileMeta meta{
        .original_file_name = db::stored_copies::location_text(name),
        .capture_time = file_row ? file_row->capture_time : std::nullopt,
        .location = std::nullopt,
    };
    if (auto added = db::add_album_file::add_album_file(ctx.dao, pending->album_id, file_id, meta, std::nullopt,
                                                        ctx.clock.now_utc(), true);
        !added) {
        log::warn(log_target, "Could not add path {} to its album: {}", shown, added.error());
        // Only a database that may work again later keeps the row; an album
        // that is gone never takes the photo.
        if (added.error().is_environmental()) return std::unexpected(PassError(std::move(added).error()));
        return take_row(ctx, *pending);
    }

    // The screen copy, which the upload offer needs next, comes from the
    // same decode of the photo as the thumbnail; a failure of it is met and
    // logged again when the upload step asks for it.
    constexpr std::array targets{Resolution::Thumbnail, Resolution::Screen};
    const auto derived = db::derive::derive_resolutions(ctx.dao, file_id, targets);
    if (const auto& thumbnail = derived.front(); !thumbnail) {
        log::warn(log_target, "Failed to derive the thumbnail of {}: {}", log_forms::file_id(file_id),
                  log_forms::derive_error(thumbnail.error()));
    }
    return take_row(ctx, *pending);
}

}  // namespace vantro_core::sync::prepare_file
