// Two databases in one process, each with its own app storage folder: the
// copies each writes land in its own folder, never in the environment's.
#include "core/db/stored_copies/derive.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/app_storage.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gtest/gtest.h>

namespace vantro_core::db {
namespace {

namespace fs = std::filesystem;
using vantro_test::db::exec;
using vantro_test::db::value;

// A stored-copy fixture whose database has its own app storage folder.
struct OwnStorage : vantro_test::db::StoredCopyFixture {
    vantro_test::TempDir own;
    explicit OwnStorage(bool own_folder) {
        if (!own_folder) return;
        auto opened = front_dao::Dao::open(dir / "own.db", events, own / "app_storage");
        EXPECT_TRUE(opened.has_value());
        dao = std::move(*opened);
    }
    fs::path location_of(std::string_view resolution) const {
        return fs::path(value(dao.conn, fmt::format("select payload_last_known_location from file_resolutions where "
                                                    "resolution = '{}'",
                                                    resolution)));
    }
};

TEST(AppStoragePerDatabase, EachDatabaseWritesIntoItsOwnFolder) {
    OwnStorage one(true);
    OwnStorage two(true);
    OwnStorage environment(false);
    for (OwnStorage* db : {&one, &two, &environment}) {
        db->add_album(1, "Holidays");
        const auto original = vantro_test::db::StoredCopyFixture::photo(1);
        const FileId file = db->add_file(original);
        db->add_album_file(1, file, "IMG_1.jpg");
        db->write(db->photos / "IMG_1.jpg", original);
        db->add_copy(file, "original", db->photos / "IMG_1.jpg", original);

        ASSERT_TRUE(derive::derive_resolution(db->dao, file, Resolution::Thumbnail).has_value());
        // A policy that fails keeps the content in app storage: the database's own.
        exec(db->dao.conn, "update config set download_policy = 'fn get_download_location() { nothing_here }'");
        ASSERT_TRUE(safe_write_file_resolution_content_everywhere::safe_write_file_resolution_content_everywhere(
                        db->dao, file, Resolution::Full, original)
                        .has_value());
    }
    EXPECT_EQ(one.dao.app_storage_dir(), one.own / "app_storage");
    for (OwnStorage* db : {&one, &two, &environment}) {
        EXPECT_EQ(db->location_of("thumbnail").parent_path(), db->dao.app_storage_dir());
        EXPECT_EQ(db->location_of("full").parent_path(), db->dao.app_storage_dir());
    }
    // The environment's folder (the last fixture's XDG_DATA_HOME) is the
    // default database's alone.
    EXPECT_EQ(environment.dao.app_storage_dir(), file::app_storage_dir());
    EXPECT_NE(one.dao.app_storage_dir(), two.dao.app_storage_dir());
}

}  // namespace
}  // namespace vantro_core::db
