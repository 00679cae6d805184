/*
 * Connects the two folder import commands to the core import code, which sees storage only through
 * an ImportDatabase interface. The adapter here implements that interface over the Dao and turns
 * each Dao error into a DatabaseFailure holding its text. Both commands then flatten success to
 * JSON and failure to plain text.
 */
#include "app/commands/import.hpp"

#include "core/import_folder/import_folder.hpp"
#include "core/json/write.hpp"

#include <string>
#include <utility>
#include <vector>

namespace app_lib::commands {
namespace {

namespace import_folder = vantro_core::import_folder;
using vantro_core::db::front_dao::Dao;

// The import's view of the page-facing Dao.
class DaoImportDatabase final : public import_folder::ImportDatabase {
public:
    // Keeps a reference, so the Dao must outlive the adapter; the import below builds it on its
    // own stack for one run.
    explicit DaoImportDatabase(const Dao& dao) : dao_(dao) {}

    std::expected<std::vector<Album>, import_folder::DatabaseFailure> list_albums() override {
        // The album list without archived albums: an archived album of a
        // worksite's name is not reused.
        auto listed = dao_.list_albums(false);
        if (!listed) return std::unexpected(import_folder::DatabaseFailure{std::move(listed.error().text)});
        std::vector<Album> albums;
        albums.reserve(listed->size());
        for (auto& item : *listed) albums.push_back(Album{item.id, std::move(item.caption)});
        return albums;
    }

    std::expected<vantro_core::AlbumId, import_folder::DatabaseFailure> create_album(
        const std::string& caption, std::int64_t organisation_id) override {
        auto created = dao_.create_album(caption, organisation_id);
        if (!created) return std::unexpected(import_folder::DatabaseFailure{std::move(created.error().text)});
        return *created;
    }

    // Three outcomes: true when the Dao stored the file, false for any other non-error answer, and
    // an unexpected value when the database failed.
    std::expected<bool, import_folder::DatabaseFailure> add_pending_file(vantro_core::AlbumId album,
                                                                         const std::filesystem::path& path) override {
        auto queued = dao_.add_pending_file(album, path);
        if (!queued) return std::unexpected(import_folder::DatabaseFailure{std::move(queued.error().text)});
        return *queued == Dao::Queued::Stored;
    }

private:
    const Dao& dao_;
};

}  // namespace

CommandResult scan_import_folder(const std::string& root) {
    auto summary = import_folder::scan_summary(root);
    if (!summary) return std::unexpected(summary.error().text());
    return summary->to_json();
}

CommandResult import_existing_folder(const Dao& dao, const std::string& root, std::int64_t organisation_id,
                                     ProgressChannel& on_progress) {
    DaoImportDatabase database(dao);
    // The callback receives a running total, not an increment: three photos send 1, 2, 3, so a
    // receiver can simply show the latest message.
    auto imported = import_folder::import(database, root, organisation_id, [&](std::uint64_t handled) {
        on_progress.send(
            vantro_core::json::to_text(vantro_core::json::form::write(import_folder::ImportProgress{handled})));
    });
    if (!imported) return std::unexpected(import_folder::text(imported.error()));
    return imported->to_json();
}

}  // namespace app_lib::commands
