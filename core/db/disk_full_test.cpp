// A full disk (SQLITE_FULL from a page-capped connection) never stops the
// program: every write that needs room answers an error, rolls back, and the
// file opens again afterwards with everything committed before.
#include "tests/support/disk_full.hpp"

#include "core/db/front_dao/front_dao.hpp"
#include "core/db/stored_copies/reeval_path.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "tests/support/journal_test_util.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <string>

namespace vantro_core::db {
namespace {

namespace fs = std::filesystem;
using front_dao::Dao;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vantro_test::db::value;

// Values too large for the room left inside any page: writing them needs new
// pages, which the full disk refuses.
const std::string big(64 * 1024, 'x');

// A path longer than an index entry holds in its page.
fs::path long_path(const fs::path& root, std::string_view name) {
    fs::path path = root;
    for (char c = 'a'; c < 'g'; ++c) path /= std::string(200, c);
    return path / name;
}

struct DiskFull : vantro_test::db::StoredCopyFixture, ::testing::Test {
    AlbumId kept = 0;

    void SetUp() override {
        sign_in(42);
        kept = dao.create_album("Kept", std::nullopt).value();
    }

    // The file opens again on a connection without the cap, whole, with
    // what was committed before the disk filled.
    void expect_the_file_reopens_whole() {
        auto reopened = Dao::open(dir / "vantro.db", events);
        ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
        EXPECT_EQ(value(reopened->conn, "pragma integrity_check"), "ok");
        EXPECT_EQ(value(reopened->conn, fmt::format("select caption from albums where id = {}", kept)), "Kept");
    }
};

TEST_F(DiskFull, PageOperationsAnswerADatabaseError) {
    struct Case {
        std::string name;
        std::function<std::expected<void, PageError>()> run;
    };
    const auto as_void = [](const auto& answer) -> std::expected<void, PageError> {
        if (!answer) return std::unexpected(answer.error());
        return {};
    };
    const std::vector<Case> cases{
        {"create_album", [&] { return as_void(dao.create_album(big, std::nullopt)); }},
        {"join_album", [&] { return as_void(dao.join_album(big, 901, std::nullopt, false, false)); }},
        {"save_album_settings",
         [&] { return dao.save_album_settings(kept, front_dao::SaveAlbumSettings{big, std::nullopt, std::nullopt}); }},
        {"save_user_settings",
         [&] { return dao.save_user_settings(front_dao::SaveUserSettings{big, std::nullopt, std::nullopt}); }},
        {"register_device", [&] { return dao.register_device(77, std::nullopt, big, 42); }},
        {"add_pending_file", [&] { return as_void(dao.add_pending_file(kept, fs::path("/photos") / big)); }},
        {"add_pending_files", [&] {
             const std::vector<fs::path> paths{fs::path("/photos") / big};
             return as_void(dao.add_pending_files(kept, paths));
         }},
    };
    vantro_test::db::fill_to_the_cap(dao.conn);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = vantro_test::db::snapshot(dao.conn);
        events->take();
        const auto answer = c.run();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind, PageError::Kind::Database);
        EXPECT_THAT(answer.error().text, HasSubstr(fmt::format("sqlite error {}", SQLITE_FULL)));
        EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    }
    expect_the_file_reopens_whole();
}

// The join's JoinAlbum entry stands or falls with the album: a join that the
// full disk refused and that is tried again later leaves one entry, for the
// album that was joined.
TEST_F(DiskFull, AJoinTriedAgainAfterAFullDiskLeavesOneJoinEntry) {
    vantro_test::db::fill_to_the_cap(dao.conn);
    const auto refused = dao.join_album(big, 901, std::nullopt, false, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, PageError::Kind::Database);

    auto reopened = Dao::open(dir / "vantro.db", events);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    const auto joined = reopened->join_album(big, 901, std::nullopt, false, false);
    ASSERT_TRUE(joined.has_value()) << joined.error().text;
    EXPECT_THAT(vantro_test::db::local_journal(reopened->conn, 0),
                ElementsAre(command::GroupCommand{command::GroupCommand::JoinAlbum{901, std::nullopt}}));
    EXPECT_EQ(value(reopened->conn, "select count(*) from albums where web_id = 901"), "1");
}

TEST_F(DiskFull, ReevaluationGivesTheErrorAndRecordsNothing) {
    const fs::path photo = long_path(photos.path(), "IMG_1.jpg");
    write(photo, StoredCopyFixture::photo(1));
    vantro_test::db::fill_to_the_cap(dao.conn);

    const auto reevaluated = reeval_path::reeval_path(dao, photo);
    ASSERT_FALSE(reevaluated.has_value());
    EXPECT_EQ(reevaluated.error().code, SQLITE_FULL);
    EXPECT_TRUE(reevaluated.error().is_environmental());
    expect_the_file_reopens_whole();
    auto reopened = Dao::open(dir / "vantro.db", events);
    ASSERT_TRUE(reopened.has_value());
    EXPECT_EQ(value(reopened->conn, "select count(*) from files"), "0");
    EXPECT_EQ(value(reopened->conn, "select count(*) from file_resolutions"), "0");
}

TEST_F(DiskFull, SafeWritingAnswersADatabaseErrorBeforeWriting) {
    const auto bytes = StoredCopyFixture::photo(2);
    const FileId file = add_file(bytes);
    const fs::path target = long_path(photos.path(), "IMG_2.jpg");
    vantro_test::db::fill_to_the_cap(dao.conn);

    const auto written = safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content(
        dao, file, Resolution::Original, target, bytes);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().operation, file::IoError::Operation::Database);
    EXPECT_THAT(written.error().text(), HasSubstr(fmt::format("sqlite error {}", SQLITE_FULL)));
    // Nothing on disk that no deletion order would clean up.
    EXPECT_FALSE(fs::exists(target));
    expect_the_file_reopens_whole();
}

}  // namespace
}  // namespace vantro_core::db
