// A database that stays busy past the busy timeout (SQLITE_BUSY on a read)
// never stops the program: page reads answer a Database error, sync steps end
// their pass with the DbError, and once the other connection lets go every
// read works again.
#include "core/db/front_dao/front_dao.hpp"
#include "core/sync/delete_file/delete_file.hpp"
#include "core/sync/prepare_file/prepare_file.hpp"
#include "core/sync/put_album_online/put_album_online.hpp"
#include "core/sync/read_journal/read_journal.hpp"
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

// A second connection on the same file that holds it exclusively (an open
// exclusive transaction), so every reader is refused with SQLITE_BUSY. Readers
// of a write-ahead log are never blocked by a writer, so the fixture puts the
// file in rollback-journal mode first; the Dao meets the refusal in the same
// place (preparing or stepping a statement) either way.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "open " << file << ": " << sqlite3_errmsg(db_);
            return;
        }
        const char* sql = "begin exclusive";
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "hold " << file << ": " << sqlite3_errmsg(db_);
        }
    }
    ~ExclusiveHolder() {
        sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

private:
    sqlite3* db_ = nullptr;
};

struct BusyReads : vantro_test::sync::StepFixture, ::testing::Test {
    AlbumId kept = 0;

    void SetUp() override {
        sign_in_with_fake();
        kept = dao.create_album("Kept", std::nullopt).value();
        ASSERT_EQ(vantro_test::db::value(dao.conn, "pragma journal_mode = delete"), "delete");
        // The Dao's 5 s busy timeout made short, so each refused read answers at once.
        ASSERT_EQ(sqlite3_busy_timeout(dao.conn.lock()->raw(), 20), SQLITE_OK);
    }

    fs::path file() const { return dir / "vantro.db"; }
};

template <typename T>
std::optional<PageError> page_error_of(const std::expected<T, PageError>& answer) {
    if (answer) return std::nullopt;
    return answer.error();
}

TEST_F(BusyReads, PageReadsAnswerADatabaseError) {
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
    EXPECT_EQ(vantro_test::db::value(dao.conn, fmt::format("select web_id from albums where id = {}", kept)), "NULL");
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

}  // namespace
}  // namespace vantro_core::db
