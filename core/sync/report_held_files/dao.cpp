/*
 * Picks the files whose report to the service is still owed and clears that mark once the report
 * has gone out. The two functions meet in the pending_report_held column: held_files_to_report
 * selects rows where it is 1, and flag_reported sets it to 0, which is what lets the next call
 * reach further files. Between the two calls the caller sends the fingerprints; a file not cleared
 * afterwards is selected again.
 */
#include "core/sync/report_held_files/dao.hpp"

#include "core/base/sink_log.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "core/sync/unreadable_rows.hpp"

#include <optional>
#include <string>

namespace vantro_core::sync::report_held_files::dao {

// The copy check is an exists, not a join, so a file with two healthy originals still gives one
// row and takes one of the 50 places.
[[nodiscard]] std::expected<std::vector<WebContentFingerprint>, db::DbError> held_files_to_report(
    const db::SharedConnection& connection) {
    // Driven from the files still to report (a partial index holds only
    // those), so an engine with nothing to report reads nothing.
    // Files whose row did not read were left aside (core/sync/unreadable_rows.hpp).
    static const std::string sql = "select f.id, f.web_content_fingerprint\n"
                                   "from files f\n"
                                   "where\n"
                                   "f.pending_report_held = 1\n"
                                   "and exists (select 1 from file_resolutions fr\n"
                                   "            where fr.file_id = f.id and fr.resolution = ?1 and fr.status = ?2)\n"
                                   "and " + not_set_aside("f.id", "files") + "\n"
                                   "limit 50";
    if (auto prepared = prepare_unreadable_rows(connection); !prepared) return std::unexpected(std::move(prepared).error());
    std::optional<std::int64_t> unreadable;
    auto found = db::common::select_all_helper(
        connection, sql, std::tuple{Resolution::Original, FileResolutionStatus::Healthy},
        [&](const db::Row& row) -> std::expected<WebContentFingerprint, db::DbError> {
            // The id is read and checked on its own first, so that a fingerprint that fails to
            // read can be tied to its file. When the id itself fails, `unreadable` stays empty and
            // the error is passed on as it is.
            db::RowReader r(row);
            const auto file = r.get<std::int64_t>(0);
            if (r.error()) return std::unexpected(*r.error());
            auto fingerprint = r.get<WebContentFingerprint>(1);
            if (r.error()) {
                unreadable = file;
                return std::unexpected(*r.error());
            }
            return fingerprint;
        });
    // Only unreadable data of a known file is set aside; other database errors say nothing about
    // the row. The call fails in both cases, and the rest of the batch comes with a later call,
    // whose query leaves the file out.
    if (!found && unreadable && db::common::detail::is_unreadable_data(found.error())) {
        return std::unexpected(set_aside(connection, "files", *unreadable, std::move(found).error()));
    }
    return found;
}

[[nodiscard]] std::expected<void, db::DbError> flag_reported(const db::SharedConnection& connection,
                                               std::span<const WebContentFingerprint> fingerprints) {
    auto locked = connection.lock();
    auto statement = locked->prepare("update files set pending_report_held = 0 where web_content_fingerprint = ?1");
    if (!statement) return std::unexpected(std::move(statement).error());
    for (const auto& fingerprint : fingerprints) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset. The
        // result is ignored because it only repeats the failure of the previous run, which was
        // logged in its own round.
        sqlite3_reset(statement->raw());
        // Binding and running share one result, so a failure of either goes through the same
        // logging and the loop moves on to the next fingerprint.
        auto changed = [&]() -> std::expected<int, db::DbError> {
            if (auto bound = statement->bind_all(fingerprint); !bound) return std::unexpected(std::move(bound).error());
            return statement->run();
        }();
        sink_log::sink_log_expect(changed);
    }
    return {};
}

}  // namespace vantro_core::sync::report_held_files::dao
