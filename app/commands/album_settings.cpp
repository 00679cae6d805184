#include "app/commands/album_settings.hpp"

#include "core/file/app_storage.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace app_lib::commands {

using vantro_core::db::front_dao::AlbumFileLocations;
using vantro_core::db::front_dao::Dao;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view no_folder_text = "This album has no folder to open";

// Whether `path` is `folder` or lies below it, component by component as
// written: "/a/bc" is not below "/a/b".
[[nodiscard]] bool lies_within(const fs::path& path, const fs::path& folder) {
    auto [in_folder, in_path] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return in_folder == folder.end();
}

}  // namespace

CommandResult set_album_archived(const Dao& dao, std::int64_t album, bool is_archived) {
    if (auto archived = dao.set_album_archived(album, is_archived); !archived) {
        return std::unexpected(std::move(archived.error().text));
    }
    return nullptr;
}

CommandResult save_album_settings(const Dao& dao, std::int64_t album,
                                  const vantro_core::db::front_dao::SaveAlbumSettings& settings) {
    if (auto saved = dao.save_album_settings(album, settings); !saved) {
        return std::unexpected(std::move(saved.error().text));
    }
    return nullptr;
}

std::optional<fs::path> album_folder(const std::vector<AlbumFileLocations>& locations, const fs::path& app_storage) {
    std::vector<fs::path> folders;
    for (const AlbumFileLocations& row : locations) {
        for (const auto* location : {&row.thumbnail, &row.screen, &row.full, &row.original}) {
            if (!*location) continue;
            const fs::path path(**location);
            // Copies in the program's own storage say nothing of where the
            // user keeps the album.
            if (!vantro_core::file::is_outside_app_storage(path, app_storage)) continue;
            if (!path.has_relative_path()) continue;  // the root itself has no parent
            fs::path parent = path.parent_path();
            if (parent.empty()) continue;
            folders.push_back(std::move(parent));
        }
    }
    if (folders.empty()) return std::nullopt;

    fs::path candidate = folders.front();
    const auto holds_all = [&] {
        return std::all_of(folders.begin(), folders.end(),
                           [&](const fs::path& folder) { return lies_within(folder, candidate); });
    };
    while (!holds_all()) {
        if (!candidate.has_relative_path()) return std::nullopt;
        fs::path parent = candidate.parent_path();
        if (parent.empty()) return std::nullopt;
        candidate = std::move(parent);
    }
    // Every absolute path lies below "/": copies in folders that share
    // nothing more, like copies on two drives, have no folder of their own.
    if (!candidate.has_relative_path()) return std::nullopt;
    return candidate;
}

CommandResult open_album_folder(const Dao& dao, AppHandle& app, std::int64_t album_id) {
    auto locations = dao.list_album_file_locations(album_id);
    if (!locations) return std::unexpected(std::move(locations.error().text));
    const auto folder = album_folder(*locations, dao.app_storage_dir());
    if (!folder) return std::unexpected(std::string(no_folder_text));
    if (auto opened = app.open_path(*folder); !opened) return std::unexpected(std::move(opened.error()));
    return nullptr;
}

}  // namespace app_lib::commands
