#include "core/sync/report_held_files/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"
#include "core/base/sink_log.hpp"

namespace vantro_core::sync::report_held_files::dao {

[[nodiscard]] std::expected<std::vector<WebContentFingerprint>, db::DbError> held_files_to_report(
    const db::SharedConnection& connection) {
    // Driven from the files still to report (a partial index holds only
    // those), so an engine with nothing to report reads nothing.
    return db::common::select_all_helper(connection,
                                         "select f.web_content_fingerprint\n"
                                         "from files f\n"
                                         "where\n"
                                         "f.pending_report_held = 1\n"
                                         "and exists (select 1 from file_resolutions fr\n"
                                         "            where fr.file_id = f.id and fr.resolution = ?1 and fr.status = ?2)\n"
                                         "limit 50",
                                         std::tuple{Resolution::Original, FileResolutionStatus::Healthy},
                                         [](const db::Row& row) { return row.get<WebContentFingerprint>(0); });
}

[[nodiscard]] std::expected<void, db::DbError> flag_reported(const db::SharedConnection& connection,
                                               std::span<const WebContentFingerprint> fingerprints) {
    auto locked = connection.lock();
    auto statement = locked->prepare("update files set pending_report_held = 0 where web_content_fingerprint = ?1");
    if (!statement) return std::unexpected(std::move(statement).error());
    for (const auto& fingerprint : fingerprints) {
        sqlite3_reset(statement->raw());
        auto changed = [&]() -> std::expected<int, db::DbError> {
            if (auto bound = statement->bind_all(fingerprint); !bound) return std::unexpected(std::move(bound).error());
            return statement->run();
        }();
        sink_log::sink_log_expect(changed);
    }
    return {};
}

}  // namespace vantro_core::sync::report_held_files::dao
