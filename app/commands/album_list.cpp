#include "app/commands/album_list.hpp"

namespace app_lib::commands {

namespace client = vantro_core::client;
using vantro_core::db::front_dao::Dao;

CommandResult list_albums(const Dao& dao, const client::ListAlbumsFilters& filters) {
    auto albums = dao.list_albums(filters.archive);
    if (!albums) return std::unexpected(std::move(albums).error().text);
    return client::page_json(*albums);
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
