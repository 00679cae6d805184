// A database that stays busy past the busy timeout (SQLITE_BUSY on a read)
// never stops the program: page reads answer a Database error, the shared
// queries give the DbError, sync steps end their pass with it, nothing is
// half-written, and once the other connection lets go every read works again.
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/queries/albums.hpp"
#include "core/db/queries/files.hpp"
#include "core/db/queries/journal.hpp"
#include "core/db/queries/members.hpp"
#include "core/sync/delete_file/delete_file.hpp"
#include "core/sync/prepare_file/prepare_file.hpp"
#include "core/sync/put_album_online/put_album_online.hpp"
#include "core/sync/read_journal/read_journal.hpp"
#include "tests/support/busy_database.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/sync_step_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantro_core::db {
namespace {

namespace fs = std::filesystem;
using front_dao::SetAlbumWebIdError;
using ::testing::HasSubstr;
using vantro_test::db::BusyFrom;
using vantro_test::db::ExclusiveHolder;

// What each test starts from: a signed-in database with one album, "Kept", that has no web id yet.
// gtest builds a fresh fixture for every test, so what one test stores is not there for the next.
struct BusyReads : vantro_test::sync::StepFixture, ::testing::Test {
    AlbumId kept = 0;

    void SetUp() override {
        sign_in_with_fake();
        kept = dao.create_album("Kept", std::nullopt).value();
        ASSERT_TRUE(dao.seed_language("nl_NL").has_value());
        ASSERT_EQ(vantro_test::db::value(dao.conn, "pragma journal_mode = delete"), "delete");
        // The Dao's 5 s busy timeout made short, so each refused read answers at once.
        ASSERT_EQ(sqlite3_busy_timeout(dao.conn.lock()->raw(), 20), SQLITE_OK);
    }

    // Must name the file that dao has open: the second connection locks this path, and a lock on
    // another file would leave the reads untouched.
    fs::path file() const { return dir / "vantro.db"; }
};

// Drops the value and keeps the whole error, so calls with different result types fit one table
// and the test can check kind and text apart.
template <typename T>
std::optional<PageError> page_error_of(const std::expected<T, PageError>& answer) {
    if (answer) return std::nullopt;
    return answer.error();
}

// What a call answered, as the tables compare it: none for success, else the
// error's text (a PageError of another kind than Database says so).
template <typename T>
std::optional<std::string> failure_of(const std::expected<T, PageError>& answer) {
    if (answer) return std::nullopt;
    if (answer.error().kind != PageError::Kind::Database) return "not a Database error: " + answer.error().text;
    return answer.error().text;
}
template <typename T>
std::optional<std::string> failure_of(const std::expected<T, DbError>& answer) {
    if (answer) return std::nullopt;
    return answer.error().to_string();
}

TEST_F(BusyReads, PageReadsAnswerADatabaseError) {
    // The lambdas hold references and read nothing until called, so one table serves both rounds:
    // refused under the lock, answered after it.
    const std::vector<std::pair<std::string, std::function<std::optional<PageError>()>>> cases{
        {"list_albums", [&] { return page_error_of(dao.list_albums(false)); }},
        {"get_album_list_order", [&] { return page_error_of(dao.get_album_list_order()); }},
        {"get_album_content", [&] { return page_error_of(dao.get_album_content(kept)); }},
        {"list_album_file_locations", [&] { return page_error_of(dao.list_album_file_locations(kept)); }},
        {"list_album_events", [&] { return page_error_of(dao.list_album_events(kept)); }},
        {"list_members", [&] { return page_error_of(dao.list_members(kept)); }},
        {"list_known_users", [&] { return page_error_of(dao.list_known_users()); }},
        {"get_user_settings", [&] { return page_error_of(dao.get_user_settings()); }},
        {"get_sync_counts", [&] { return page_error_of(dao.get_sync_counts()); }},
        {"get_auth_state", [&] { return page_error_of(dao.get_auth_state()); }},
        {"is_device_registered", [&] { return page_error_of(dao.is_device_registered()); }},
        {"get_edition", [&] { return page_error_of(dao.get_edition()); }},
        {"get_language", [&] { return page_error_of(dao.get_language()); }},
        {"get_autostart_registration_attempted",
         [&] { return page_error_of(dao.get_autostart_registration_attempted()); }},
        {"has_client_side_encryption_configured",
         [&] { return page_error_of(dao.has_client_side_encryption_configured()); }},
    };
    {
        ExclusiveHolder holder(file());
        for (const auto& [name, run] : cases) {
            SCOPED_TRACE(name);
            const auto error = run();
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->kind, PageError::Kind::Database);
            EXPECT_THAT(error->text, HasSubstr("database is locked"));
        }
    }
    for (const auto& [name, run] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(), std::nullopt);
    }
    // The absence of an error would also fit an empty answer, so one read is checked for its
    // content.
    const auto albums = dao.list_albums(false);
    ASSERT_TRUE(albums.has_value());
    ASSERT_EQ(albums->size(), 1u);
    EXPECT_EQ(albums->front().caption, "Kept");
}

TEST_F(BusyReads, SettingTheWebIdAnswersTheDatabaseErrorAndChangesNothing) {
    {
        ExclusiveHolder holder(file());
        const auto recorded = dao.set_album_web_id(kept, 700);
        ASSERT_FALSE(recorded.has_value());
        EXPECT_EQ(recorded.error().kind, SetAlbumWebIdError::Kind::Database);
        EXPECT_EQ(recorded.error().database.code, SQLITE_BUSY);
        EXPECT_THAT(front_dao::to_text(recorded.error()), HasSubstr("database is locked"));
    }
    // Read after the lock is gone: the refused call has stored no 700. The helper gives an SQL
    // null as the text "NULL".
    EXPECT_EQ(vantro_test::db::value(dao.conn, fmt::format("select web_id from albums where id = {}", kept)), "NULL");
    // The same call with the same id now goes through, so the refusal left nothing behind that
    // blocks a retry.
    EXPECT_TRUE(dao.set_album_web_id(kept, 700).has_value());
}

TEST_F(BusyReads, SyncStepsEndThePassWithTheDatabaseError) {
    using Step = sync::StepResult (*)(sync::StepContext&);
    const std::vector<std::pair<std::string, Step>> steps{
        {"delete_file", &sync::delete_file::delete_file},
        {"prepare_file", &sync::prepare_file::prepare_file},
        {"put_album_online", &sync::put_album_online::put_album_online},
        {"read_journal", &sync::read_journal::read_journal},
    };
    {
        ExclusiveHolder holder(file());
        for (const auto& [name, step] : steps) {
            SCOPED_TRACE(name);
            const auto result = run(step);
            ASSERT_FALSE(result.has_value());
            // The error of a step can hold other types too; get_if gives null for those, so
            // another sort of failure stops the test at the assertion below instead of throwing.
            const auto* error = std::get_if<DbError>(&result.error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, SQLITE_BUSY);
        }
    }
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(run(step).has_value());
    }
}

// Each read is made busy at its own statement, the ones before it having run:
// the call gives the error and leaves the database as it was.
TEST_F(BusyReads, ReadsFailingPartWayGiveTheErrorAndWriteNothing) {
    // A cover photo with its SetCover entry, and a default nickname that the
    // album does not carry yet: every read below has a row to find.
    const FileId photo = add_file(StoredCopyFixture::photo(1));
    add_album_file(kept, photo, "IMG_1.jpg");
    ASSERT_TRUE(dao.save_album_settings(kept, front_dao::SaveAlbumSettings{std::nullopt, photo.value, std::nullopt}));
    // Written straight into config, since set_global_nickname also goes through the albums and
    // could hand the name to the member, leaving apply_default_nickname with nothing to do.
    vantro_test::db::exec(dao.conn, "update config set global_nickname = 'Nick'");
    const std::string album_row_sql = fmt::format("select {} from albums", AlbumRow::columns);
    // For the shared queries that take a bare Connection: the lock is held until the call has
    // answered and its result is turned into text. The Dao calls in the table go without it.
    const auto on_connection = [&](auto call) {
        auto locked = dao.conn.lock();
        return failure_of(call(*locked));
    };

    // One read to be refused and the call that reaches it. As run gives none on success, the same
    // entry serves the refused round and the later good one.
    struct Case {
        std::string name;
        std::string busy_from;  // the statement that meets the busy file
        std::function<std::optional<std::string>()> run;
    };
    // Some calls have several entries, since a refusal at the first read would never reach the
    // later ones: apply_default_nickname is refused at the default, then at the user, then at the
    // member. The texts must be long enough to tell statements apart: "select global_nickname from
    // config" does not occur in "select global_nickname, user_id from config", so the two nickname
    // functions are not confused.
    const std::vector<Case> cases{
        {"Dao::get_album", album_row_sql, [&] { return failure_of(dao.get_album(kept)); }},
        {"common::get_album", album_row_sql, [&] { return failure_of(common::get_album(dao.conn, kept)); }},
        {"get_album_thumbnail_key", "select f.key from albums",
         [&] { return failure_of(dao.get_album_thumbnail_key(kept)); }},
        {"list_album_events: a photo's id", "select file_id from album_files where id",
         [&] { return failure_of(dao.list_album_events(kept)); }},
        {"create_album: the encryption setting", "select has_client_side_encryption_configured",
         [&] { return failure_of(dao.create_album("New", std::nullopt)); }},
        {"save_user_settings: the storage root", "select local_storage_root",
         [&] { return failure_of(dao.save_user_settings({std::nullopt, "/elsewhere", std::nullopt})); }},
        {"save_user_settings: the user", "select user_id from config",
         [&] { return failure_of(dao.save_user_settings({"Other", std::nullopt, std::nullopt})); }},
        {"set_global_nickname: the stored one", "select global_nickname, user_id from config",
         [&] { return on_connection([](Connection& c) { return common::set_global_nickname(c, "Other"); }); }},
        {"set_global_nickname: its albums", "select a.id from albums a left join members",
         [&] { return on_connection([](Connection& c) { return common::set_global_nickname(c, "Other"); }); }},
        {"apply_default_nickname: the default", "select global_nickname from config",
         [&] { return on_connection([&](Connection& c) { return common::apply_default_nickname(c, kept); }); }},
        {"apply_default_nickname: the user", "select user_id from config",
         [&] { return on_connection([&](Connection& c) { return common::apply_default_nickname(c, kept); }); }},
        {"apply_default_nickname: the member", "select nickname is not null from members",
         [&] { return on_connection([&](Connection& c) { return common::apply_default_nickname(c, kept); }); }},
        {"highest_journal_index", "select COALESCE(MAX(journal_index)",
         [&] { return on_connection([&](Connection& c) { return common::highest_journal_index(c, kept); }); }},
        {"schedule_best_resolution_download: the meta", "select meta from album_files",
         [&] {
             return on_connection([&](Connection& c) { return common::schedule_best_resolution_download(c, photo); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case and outside the busy block, as the snapshot itself has to read
        // the database.
        const auto before = vantro_test::db::snapshot(dao.conn);
        {
            BusyFrom busy(dao.conn, file(), c.busy_from);
            const auto failure = c.run();
            // Shows that the named statement was met. If its SQL were reworded, the text here
            // would have to follow, or the case would no longer reach that read.
            EXPECT_TRUE(busy.fired());
            ASSERT_TRUE(failure.has_value());
            EXPECT_THAT(*failure, HasSubstr("database is locked"));
        }
        // The file is free again, so the snapshot can read; equality shows that the statements run
        // before the refused one left no write behind.
        EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    }
    // A separate loop, because some of these runs write: create_album adds "New" and
    // set_global_nickname stores "Other". Mixed into the first loop, they would change the rows
    // that later cases start from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run(), std::nullopt);
    }
}

// One step refused at two points: at the album row, then at the thumbnail key. Kept still lacks a
// web id, so the step has work to do.
TEST_F(BusyReads, PuttingAnAlbumOnlineEndsThePassWhenTheAlbumCannotBeRead) {
    for (const std::string& busy_from :
         {fmt::format("select {} from albums", AlbumRow::columns), std::string("select f.key from albums")}) {
        SCOPED_TRACE(busy_from);
        const auto before = vantro_test::db::snapshot(dao.conn);
        {
            BusyFrom busy(dao.conn, file(), busy_from);
            const auto result = run(&sync::put_album_online::put_album_online);
            EXPECT_TRUE(busy.fired());
            ASSERT_FALSE(result.has_value());
            const auto* error = std::get_if<DbError>(&result.error());
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->code, SQLITE_BUSY);
        }
        EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    }
    // value_or(false) folds an error into false, so this one check fails both for an error and for
    // a step that answers false.
    EXPECT_EQ(run(&sync::put_album_online::put_album_online).value_or(false), true);
    EXPECT_NE(vantro_test::db::value(dao.conn, fmt::format("select web_id from albums where id = {}", kept)), "NULL");
}

}  // namespace
}  // namespace vantro_core::db
