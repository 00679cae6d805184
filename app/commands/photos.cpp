#include "app/commands/photos.hpp"

#include "app/base_commands/collect_photo_files.hpp"
#include "core/base/log.hpp"
#include "core/text/log_safe.hpp"
#include "core/text/utf8.hpp"

#include <fmt/format.h>

#include <filesystem>

namespace app_lib::commands {
namespace {

using base_commands::log_target;

std::string shown(const std::filesystem::path& path) { return vantro_core::text::utf8::to_valid_lossy(path.native()); }

}  // namespace

CommandResult add_photos(const vantro_core::db::front_dao::Dao& dao, std::int64_t album,
                         const std::vector<std::string>& paths) {
    vantro_core::log::info(log_target, "Add photos to album ID: {}", album);
    // Walking a large folder for an album that is not there would only end
    // in refusals.
    auto exists = dao.has_album(album);
    if (!exists) return std::unexpected(std::move(exists.error().text));
    if (!*exists) return std::unexpected(std::string("No such album"));

    const base_commands::CollectedPhotos collected = base_commands::collect_photo_files(paths);
    // The album is checked again inside the transaction: it may have gone
    // during the walk.
    auto added = dao.add_pending_files(album, collected.files);
    if (!added) return std::unexpected(std::move(added.error().text));
    return AddPhotosResult{*added, collected.rejected}.to_json();
}

CommandResult delete_for_everyone(const vantro_core::db::front_dao::Dao& dao, AppHandle& app, std::int64_t album,
                                  std::int64_t file) {
    auto released = dao.delete_for_everyone(album, vantro_core::FileId{file});
    if (!released) return std::unexpected(fmt::format("This photo could not be deleted: {}", released.error().text));
    for (const std::filesystem::path& path : *released) {
        auto trashed = app.move_to_trash(path);
        if (trashed) continue;
        // Someone removed it already: what the trash was to do is done.
        if (trashed.error().not_found) {
            vantro_core::log::info(log_target, "{} was gone already: nothing to trash",
                                   vantro_core::text::log_safe(path));
            continue;
        }
        vantro_core::log::error(log_target, "Cannot send {} to the trash: {}", vantro_core::text::log_safe(path),
                                trashed.error().text);
        return std::unexpected(fmt::format("{} stays in its folder: {}", shown(path), trashed.error().text));
    }
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_lib::commands
