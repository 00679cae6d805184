/*
 * Answers an album's photos and its events from the Dao, passing on the error text when a query
 * fails and otherwise turning the records into JSON; for photos it also hands their file paths to
 * the app before returning.
 */
#include "app/commands/album_content.hpp"

#include "app/commands/dispatcher.hpp"
#include "core/page/page_records.hpp"

#include <filesystem>
#include <vector>

namespace app_lib::commands {

namespace client = vantro_core::client;
using vantro_core::db::front_dao::Dao;

CommandResult get_album_content(const Dao& dao, AppHandle& app, std::int64_t album_id) {
    auto photos = dao.get_album_content(album_id);
    if (!photos) return std::unexpected(std::move(photos).error().text);
    auto answer = client::page_json(*photos);
    // Checked before the paths are handed out, so that a refused answer
    // leaves the scheme as it was.
    if (!utf8_throughout(answer)) return std::unexpected(std::string(invalid_utf8_text));
    std::vector<std::filesystem::path> handed_out;
    // Path and thumbnail make two places a photo at most: three photos, one without a thumbnail,
    // fill five of six.
    handed_out.reserve(photos->size() * 2);
    for (const auto& photo : *photos) {
        handed_out.emplace_back(photo.path);
        if (photo.thumbnail) handed_out.emplace_back(*photo.thumbnail);
    }
    if (!handed_out.empty()) app.allow_page_file_paths(handed_out);
    return answer;
}

CommandResult list_album_events(const Dao& dao, std::int64_t album_id) {
    auto events = dao.list_album_events(album_id);
    if (!events) return std::unexpected(std::move(events).error().text);
    return client::page_json(*events);
}

}  // namespace app_lib::commands
