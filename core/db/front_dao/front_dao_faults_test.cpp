// Every page operation of the Dao over a database that refuses one of its
// statements: the operation answers the failure's text, leaves every table as
// it was (a change never stays without its journal entry, nor an entry
// without its change) and raises no event; without the refusal it succeeds.
#include "core/db/front_dao/front_dao.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/sql_faults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantro_core::db::front_dao {
namespace front_dao_faults_test {

using ::testing::IsEmpty;
using vantro_test::db::exec;
using vantro_test::db::RefusedStatements;
using vantro_test::db::snapshot;

// What SQLite answers for a statement that its authorizer refused.
// ("not authorized", or "access to <table>.<column> is prohibited" for a read).
constexpr std::string_view refused_prefix = "sqlite error 23 (extended 23): ";

// A signed-in account with an online master album, an online album (1) with
// one photo, its cover entry, two members and a queued file, and a local
// album (2).
struct FaultDatabase : vantro_test::db::DaoFixture {
    // Signs in as user 42, whom the SQL below also makes a member of album 1, so the nickname
    // operations have a row of their own to change. A fresh database is built for each case,
    // because a case ends with a successful run that leaves its changes behind.
    FaultDatabase() {
        sign_in(42);
        // The ids fit the cases below. Album 1 has web id 500, so joining 500 meets a known album
        // while joining 700 creates one; album 2 has no web id, so it can still be given 600 and
        // be switched to encryption. The account's nickname is 'Old' both in the config and in
        // album 1, so saving "New" or "Me" would show in a snapshot. Parent rows come before the
        // rows that name their ids: the file first, then its album entry and its stored copy.
        exec(dao.conn, R"sql(
            update albums set web_id = 1 where id = 0;
            update config set global_nickname = 'Old', email = 'a@b.c', language = 'en';
            insert into albums (id, caption, last_opened, sync_cursor, mode, web_id, secret) values
                (1, 'Trip', 0, 0, 'filesystem', 500, zeroblob(32)),
                (2, 'Local', 0, 0, 'filesystem', NULL, zeroblob(32));
            insert into files (id, key, web_content_fingerprint, piece_counts) values
                (1, zeroblob(32), randomblob(16), '{}');
            insert into album_files (id, file_id, album_id, meta) values
                (1, 1, 1, '{"original_file_name":"a.jpg","capture_time":null,"location":null}');
            insert into file_resolutions (file_id, resolution, status, payload_last_known_location, checksum,
                                          last_file_write, size) values
                (1, 'original', 'healthy', '/photos/Trip/a.jpg', zeroblob(32), 1, 1);
            insert into members (album_id, user_id, nickname) values (1, 42, 'Old'), (1, 7, 'Friend');
            insert into pending_files (album_id, path) values (1, '/photos/new.jpg');
        )sql");
        // The cover is set through the Dao rather than by SQL, so that its journal entry is
        // written along with it. This needs the photo inserted above. The check is an EXPECT
        // because googletest's ASSERT macros return from the function, which a constructor does
        // not allow.
        EXPECT_TRUE(dao.save_album_settings(1, {std::nullopt, 1, std::nullopt}).has_value());
        // Drops whatever the setup raised; otherwise the check for no events after the refused run
        // would count the setup's own.
        events->take();
    }
};

// The error_text overloads bring the Dao's different result types to one form: the error's text,
// or nullopt on success. The compiler picks the overload by the error type, and T is ignored, so
// an operation with a new value type needs no change here, while one with a new error type needs
// an overload of its own.
template <typename T>
std::optional<std::string> error_text(const std::expected<T, PageError>& result) {
    if (result) return std::nullopt;
    return result.error().text;
}
// A DbError has no ready text as a PageError has, so it is turned into one here; the result must
// still begin with refused_prefix.
template <typename T>
std::optional<std::string> error_text(const std::expected<T, DbError>& result) {
    if (result) return std::nullopt;
    return result.error().to_string();
}
// A plain function suffices here, since both the value type and the error type are fixed. The text
// comes from to_text and must keep the database error's text at its start, or the prefix check
// fails for the refused web id cases.
std::optional<std::string> error_text(const std::expected<void, SetAlbumWebIdError>& result) {
    if (result) return std::nullopt;
    return to_text(result.error());
}

// One row of the test's table. The operation in `run` is executed twice on the same database,
// first under `rule` and then without it, so it must use the same arguments both times and keep no
// state between the calls.
struct FaultCase {
    const char* name;
    // The statement to refuse. It is installed only around the first run, so it must match
    // something that the operation really executes; a rule that matches nothing lets the first run
    // succeed and fails the test.
    RefusedStatements::Rule rule;
    // The operation's error text; none when it succeeded.
    std::function<std::optional<std::string>(const Dao&)> run;
};

// Builds a case whose operation's result goes through error_text.
template <typename Run>
FaultCase refused(const char* name, RefusedStatements::Rule rule, Run run) {
    // Wrapping the call hides the operation's own result type, so that operations with different
    // results fit in one array. `run` is captured by value because the stored function outlives
    // this call, and it is called as const, so a mutable lambda would not compile.
    return {name, std::move(rule), [run](const Dao& dao) { return error_text(run(dao)); }};
}

// Operations that write in a transaction appear several times, refused at BEGIN, at a statement in
// the middle and at COMMIT. The later the refusal, the more finished writes have to be undone. A
// refused COMMIT leaves SQLite's transaction open, so the operation must also roll it back, or the
// second run could not begin its own.
TEST(FrontDaoFaults, EveryOperationAnswersARefusedStatementAndKeepsNothing) {
    using R = RefusedStatements;
    // Declared before the cases, whose lambdas capture it by reference, so it lives as long as
    // they do. The values differ from the stored ones where the fixture sets them ("New" against
    // 'Old'), and the policy script has to be acceptable, since the same save must succeed in the
    // second run.
    const SaveUserSettings user_settings{"New", "/elsewhere", "fn get_download_location() { () }"};
    // A rule that names a table alone covers that kind of access to the whole table, while a
    // second argument narrows it to one column. The narrow form is needed where an operation
    // writes the same table more than once: refusing only "download_policy" lets the other
    // settings be written first, which then have to be undone.
    const FaultCase cases[] = {
        // Account state, edition, language and start at login.
        refused("auth state", R::read("config"), [](const Dao& d) { return d.get_auth_state(); }),
        refused("device registered", R::read("config"), [](const Dao& d) { return d.is_device_registered(); }),
        refused("edition read", R::read("config"), [](const Dao& d) { return d.get_edition(); }),
        refused("edition write", R::update("config"), [](const Dao& d) { return d.set_edition("tarnvale"); }),
        refused("language read", R::read("config"), [](const Dao& d) { return d.get_language(); }),
        refused("language write", R::update("config"), [](const Dao& d) { return d.set_language("fr"); }),
        refused("language seed", R::update("config"), [](const Dao& d) { return d.seed_language("fr-BE"); }),
        refused("autostart flag", R::update("config"),
                [](const Dao& d) { return d.set_autostart_registration_attempted(); }),
        // User settings: one transaction, the nicknames with their entries.
        refused("user settings", R::read("config"), [](const Dao& d) { return d.get_user_settings(); }),
        refused("save settings: begin", R::transaction("BEGIN"),
                [&](const Dao& d) { return d.save_user_settings(user_settings); }),
        refused("save settings: album nickname", R::update("members"),
                [&](const Dao& d) { return d.save_user_settings(user_settings); }),
        refused("save settings: nickname entry", R::insert("journal_entries"),
                [&](const Dao& d) { return d.save_user_settings(user_settings); }),
        refused("save settings: policy after the rest", R::update("config", "download_policy"),
                [&](const Dao& d) { return d.save_user_settings(user_settings); }),
        refused("save settings: commit", R::transaction("COMMIT"),
                [&](const Dao& d) { return d.save_user_settings(user_settings); }),
        // Encryption flag and switch.
        refused("encryption flag", R::read("config"),
                [](const Dao& d) { return d.has_client_side_encryption_configured(); }),
        refused("encryption switch: begin", R::transaction("BEGIN"),
                [](const Dao& d) { return d.enable_client_side_encryption(2); }),
        refused("encryption switch: flag", R::update("albums", "is_encrypted"),
                [](const Dao& d) { return d.enable_client_side_encryption(2); }),
        refused("encryption switch: entry", R::insert("journal_entries"),
                [](const Dao& d) { return d.enable_client_side_encryption(2); }),
        refused("encryption switch: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.enable_client_side_encryption(2); }),
        // Cover key, album row, server group id and joins.
        refused("thumbnail key", R::read("albums"), [](const Dao& d) { return d.get_album_thumbnail_key(1); }),
        refused("album row", R::read("albums"), [](const Dao& d) { return d.get_album(1); }),
        refused("web id: begin", R::transaction("BEGIN"), [](const Dao& d) { return d.set_album_web_id(2, 600); }),
        refused("web id: entry", R::insert("journal_entries"),
                [](const Dao& d) { return d.set_album_web_id(2, 600); }),
        refused("web id: commit", R::transaction("COMMIT"), [](const Dao& d) { return d.set_album_web_id(2, 600); }),
        refused("join: begin", R::transaction("BEGIN"),
                [](const Dao& d) { return d.join_album("New", 700, std::nullopt, false, false); }),
        refused("join: entry", R::insert("journal_entries"),
                [](const Dao& d) { return d.join_album("New", 700, std::nullopt, false, false); }),
        refused("join: album", R::insert("albums"),
                [](const Dao& d) { return d.join_album("New", 700, std::nullopt, false, false); }),
        refused("join: nickname in the new album", R::insert("members"),
                [](const Dao& d) { return d.join_album("New", 700, std::nullopt, false, false); }),
        refused("join: known album", R::update("albums"),
                [](const Dao& d) { return d.join_album("Trip", 500, std::nullopt, false, false); }),
        refused("join: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.join_album("New", 700, std::nullopt, false, false); }),
        // Members and known users.
        refused("members", R::read("members"), [](const Dao& d) { return d.list_members(1); }),
        refused("known users", R::read("members"), [](const Dao& d) { return d.list_known_users(); }),
        // The album list and creating albums.
        refused("album list", R::read("albums"), [](const Dao& d) { return d.list_albums(false); }),
        refused("album list order", R::read("config"), [](const Dao& d) { return d.get_album_list_order(); }),
        refused("album list order write", R::update("config"),
                [](const Dao& d) { return d.set_album_list_order("newest"); }),
        refused("create album: begin", R::transaction("BEGIN"),
                [](const Dao& d) { return d.create_album("New", std::nullopt); }),
        refused("create album: insert", R::insert("albums"),
                [](const Dao& d) { return d.create_album("New", std::nullopt); }),
        refused("create album: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.create_album("New", std::nullopt); }),
        // Archiving: the mode with its master journal entry.
        refused("archive: begin", R::transaction("BEGIN"), [](const Dao& d) { return d.set_album_archived(1, true); }),
        refused("archive: mode", R::update("albums", "mode"),
                [](const Dao& d) { return d.set_album_archived(1, true); }),
        refused("archive: entry", R::insert("journal_entries"),
                [](const Dao& d) { return d.set_album_archived(1, true); }),
        refused("archive: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.set_album_archived(1, true); }),
        // Album settings: each change with its entry.
        refused("album settings: begin", R::transaction("BEGIN"),
                [](const Dao& d) { return d.save_album_settings(1, {"Renamed", std::nullopt, "Me"}); }),
        refused("album settings: entry", R::insert("journal_entries"),
                [](const Dao& d) { return d.save_album_settings(1, {"Renamed", std::nullopt, "Me"}); }),
        refused("album settings: nickname", R::update("members"),
                [](const Dao& d) { return d.save_album_settings(1, {"Renamed", std::nullopt, "Me"}); }),
        refused("album settings: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.save_album_settings(1, {"Renamed", std::nullopt, "Me"}); }),
        // Content, history, locations, scheduling and counters.
        refused("album content", R::read("members"), [](const Dao& d) { return d.get_album_content(1); }),
        refused("file locations", R::read("file_resolutions"),
                [](const Dao& d) { return d.list_album_file_locations(1); }),
        refused("album events", R::read("album_files"), [](const Dao& d) { return d.list_album_events(1); }),
        refused("schedule: begin", R::transaction("BEGIN"),
                [](const Dao& d) { return d.schedule_download_best_resolution_for_all_files(); }),
        refused("schedule: meta", R::read("album_files"),
                [](const Dao& d) { return d.schedule_download_best_resolution_for_all_files(); }),
        refused("schedule: piece counts", R::read("files", "piece_counts"),
                [](const Dao& d) { return d.schedule_download_best_resolution_for_all_files(); }),
        refused("schedule: pieces", R::insert("file_pieces"),
                [](const Dao& d) { return d.schedule_download_best_resolution_for_all_files(); }),
        refused("schedule: commit", R::transaction("COMMIT"),
                [](const Dao& d) { return d.schedule_download_best_resolution_for_all_files(); }),
        refused("sync counts", R::read("pending_files"), [](const Dao& d) { return d.get_sync_counts(); }),
    };
    // The order of steps matters: snapshot, refused run, checks, then the free run. The free run
    // comes last because it changes the tables, which would spoil the comparison with the
    // snapshot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FaultDatabase db;
        // Taken before the rule is installed, because the snapshot reads the tables itself and a
        // read rule would refuse it as well.
        const auto before = snapshot(db.dao.conn);
        std::optional<std::string> error;
        {
            // The rule lasts until the end of this block. The snapshot below and the second run
            // need an unrestricted connection, so neither may move inside.
            RefusedStatements refusal(db.dao.conn, c.rule);
            error = c.run(db.dao);
        }
        // An ASSERT, because the next line dereferences the optional. It leaves the whole test, so
        // the cases after a failing one are not run.
        ASSERT_TRUE(error.has_value());
        // Only the start is compared, since the rest of the text depends on the kind of statement
        // refused. The prefix shows that the failure is the refusal itself and not, say, a missing
        // row or a rejected argument.
        EXPECT_THAT(*error, ::testing::StartsWith(std::string(refused_prefix)));
        // Equality over the whole snapshot also catches a half-done change, such as a new nickname
        // whose journal entry was refused.
        EXPECT_EQ(snapshot(db.dao.conn), before);
        EXPECT_THAT(db.events->take(), IsEmpty());
        // The refusal alone made it fail.
        EXPECT_EQ(c.run(db.dao), std::nullopt);
    }
}

}  // namespace front_dao_faults_test
}  // namespace vantro_core::db::front_dao
