#include "app/commands/album_list.hpp"

#include "app/commands/dispatcher.hpp"

#include <filesystem>
#include <vector>

namespace app_lib::commands {

namespace client = vantro_core::client;
using vantro_core::db::front_dao::Dao;

CommandResult list_albums(const Dao& dao, AppHandle& app, const client::ListAlbumsFilters& filters) {
    auto albums = dao.list_albums(filters.archive);
    if (!albums) return std::unexpected(std::move(albums).error().text);
    auto answer = client::page_json(*albums);
    // The covers may be the user's own files, outside both roots of the
    // local-file scheme: the grid shows them before any album is opened.
    // Checked first, so that a refused answer leaves the scheme as it was.
    if (!utf8_throughout(answer)) return std::unexpected(std::string(invalid_utf8_text));
    std::vector<std::filesystem::path> handed_out;
    for (const auto& album : *albums) {
        if (album.cover) handed_out.emplace_back(*album.cover);
        if (album.cover_thumbnail) handed_out.emplace_back(*album.cover_thumbnail);
    }
    if (!handed_out.empty()) app.allow_page_file_paths(handed_out);
    return answer;
}

CommandResult create_album(const Dao& dao, const std::string& name, std::optional<std::int64_t> organisation_id) {
    auto created = dao.create_album(name, organisation_id);
    if (!created) return std::unexpected(std::move(created).error().text);
    return nlohmann::ordered_json(*created);
}

CommandResult get_album_list_order(const Dao& dao) {
    auto order = dao.get_album_list_order();
    if (!order) return std::unexpected(std::move(order).error().text);
    return nlohmann::ordered_json(std::move(*order));
}

CommandResult set_album_list_order(const Dao& dao, const std::string& order) {
    auto stored = dao.set_album_list_order(order);
    if (!stored) return std::unexpected(std::move(stored).error().text);
    return nlohmann::ordered_json(nullptr);
}

}  // namespace app_lib::commands
