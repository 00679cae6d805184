#include "core/sync/report_held_files/dao.hpp"

#include "core/db/sqlite/read_helpers.hpp"

namespace vantro_core::sync::report_held_files::dao {

std::vector<WebContentFingerprint> held_files_to_report(const db::SharedConnection& connection) {
    return db::common::select_all_helper(connection,
                                         "select distinct f.web_content_fingerprint\n"
                                         "from files f\n"
                                         "join file_resolutions fr on fr.file_id = f.id\n"
                                         "where\n"
                                         "f.pending_report_held = 1\n"
                                         "and fr.resolution = ?1\n"
                                         "and fr.status = ?2\n"
                                         "limit 50",
                                         std::tuple{Resolution::Original, FileResolutionStatus::Healthy},
                                         [](const db::Row& row) { return row.get<WebContentFingerprint>(0); });
}

}  // namespace vantro_core::sync::report_held_files::dao
