/*
 * Checks the row records against a real database in a temporary directory, and the on-disk status
 * against a real file. The fixtures insert rows by plain SQL and read them back through the
 * records' own column lists, so the schema, the list and from_row have to agree. Death tests cover
 * values that cannot be read, since the reader stops the program instead of returning an error.
 * The stored-copy tests hold the connection's lock, because the lookups take the locked
 * connection.
 */
#include "core/db/models.hpp"

#include "core/checksum.hpp"
#include "core/db/common.hpp"
#include "core/db/db_test_util.hpp"
#include "core/db/front_dao.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace vantro_core::db {
namespace {

using test_util::exec;

// The directory is declared before the Dao, so it is created first and removed last, after the
// database in it has been closed.
struct RowModels : ::testing::Test {
    vantro_test::TempDir dir;
    // Opening can fail, so a lambda checks the result and moves the Dao out of it.
    front_dao::Dao dao = [this] {
        auto d = front_dao::Dao::open(dir / "vantro.db", nullptr);
        EXPECT_TRUE(d.has_value());
        return std::move(*d);
    }();

    // Selects exactly Record::columns, so a column that from_row reads but the list lacks shows up
    // here. `where` goes into the SQL as it stands and should match one row at most.
    template <typename Record>
    std::optional<Record> first(std::string_view table, std::string_view where) {
        return common::select_at_most_one_helper(
            dao.conn, fmt::format("select {} from {} where {}", Record::columns, table, where), std::tuple{},
            [](const Row& row) { return Record::from_row(row); });
    }
};

// Times are stored in milliseconds and read as whole seconds plus nanoseconds that are not
// negative. So -500 becomes -1 s and 500,000,000 ns, rounded down rather than towards zero, and
// 1705314030123 becomes 1705314030 s and 123,000,000 ns.
TEST_F(RowModels, AlbumRowReadsEveryColumnByName) {
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, web_id, sync_cursor, secret, is_encrypted, cover_album_file_id,
                            mode, eco_mode, join_time, has_cover_photo, organisation_id)
        values (5, 'Holidays', -500, 77, 12, zeroblob(32), 1, null, 'archived', 1, 1705314030123, 1, 9);
    )sql");
    auto album = first<AlbumRow>("albums", "id = 5");
    ASSERT_TRUE(album.has_value());
    EXPECT_EQ(*album, (AlbumRow{
                          .id = 5,
                          .caption = "Holidays",
                          .last_opened = Timestamp{-1, 500'000'000},
                          .web_id = 77,
                          .sync_cursor = 12,
                          .secret = crypto::AlbumSecret{},
                          .is_encrypted = true,
                          .cover_album_file_id = std::nullopt,
                          .has_cover_photo = true,
                          .mode = AlbumMode::Archived,
                          .eco_mode = true,
                          .join_time = Timestamp{1'705'314'030, 123'000'000},
                      }));
    // No test inserts album 0; it is already there once the database has been opened.
    auto master = first<AlbumRow>("albums", "id = 0");
    ASSERT_TRUE(master.has_value());
    EXPECT_EQ(master->mode, AlbumMode::Master);
    EXPECT_EQ(master->web_id, std::nullopt);
    EXPECT_TRUE(master->secret.has_value());
}

using RowModelsDeathTest = RowModels;

// The fixture's alias ends in DeathTest, which makes googletest run this suite before the ordinary
// ones.
TEST_F(RowModelsDeathTest, RowReaderStopsOnAValueThatDoesNotConvert) {
    exec(dao.conn, "update albums set secret = zeroblob(31) where id = 0");
    // EXPECT_DEATH runs the block in a child process and matches the text against its stderr, so
    // the log has to be sent there inside the block.
    EXPECT_DEATH(
        {
            test_util::log_to_stderr();
            first<AlbumRow>("albums", "id = 0");
        },
        "album secret must be 32 bytes, got 31");
    // The query gives id and caption only, so last_opened is the first column the reader misses,
    // and the message has to name it.
    EXPECT_DEATH(
        {
            test_util::log_to_stderr();
            common::select_at_most_one_helper(dao.conn, "select id, caption from albums", std::tuple{},
                                              [](const Row& row) { return AlbumRow::from_row(row); });
        },
        "last_opened");
}

// Each row differs in the one thing a lookup must notice: 10 and 11 are healthy copies of the same
// original, 12 has a bad checksum, 13 belongs to no file, 14 is lost and has no location, and 15
// has U+FFFD in its path.
struct StoredCopies : RowModels {
    void SetUp() override {
        exec(dao.conn, R"sql(
            insert into files (id, key, web_content_fingerprint, piece_counts) values
              (1, zeroblob(32), x'01', '{}'), (2, zeroblob(32), x'02', '{}');
            insert into file_resolutions (id, file_id, resolution, payload_last_known_location, checksum, status,
                                          last_file_write, size) values
              (10, 1, 'original', '/p/one.jpg', zeroblob(32), 'healthy', 1000, 5),
              (11, 1, 'original', '/p/one-again.jpg', zeroblob(32), 'healthy', 2000, 5),
              (12, 1, 'original', '/p/bad.jpg', zeroblob(32), 'bad_checksum', 3000, 5),
              (13, null, 'screen', '/p/orphan.jpg', zeroblob(32), 'healthy', 4000, 6),
              (14, 2, 'thumbnail', null, null, 'lost', null, null),
              (15, 2, 'screen', '/p/caf' || char(65533) || '.jpg', zeroblob(32), 'healthy', 1, 1);
        )sql");
    }
};

TEST_F(StoredCopies, SelectAtPathFindsOnlyAHealthyCopyWithAFile) {
    auto locked = dao.conn.lock();
    auto found = FileResolutionRow::select_at_path(*locked, "/p/one.jpg");
    ASSERT_TRUE(found.has_value());
    // The stored 1000 ms are read as 1 s and 0 ns.
    EXPECT_EQ(*found, (FileResolutionRow{
                          .id = 10,
                          .file_id = FileId{1},
                          .resolution = Resolution::Original,
                          .payload_last_known_location = "/p/one.jpg",
                          .checksum = Checksum{},
                          .status = FileResolutionStatus::Healthy,
                          .last_file_write = Timestamp{1, 0},
                          .size = 5,
                      }));
    // The three misses have different causes: the status here, the null file_id for the orphan,
    // and no row at all for the last.
    EXPECT_EQ(FileResolutionRow::select_at_path(*locked, "/p/bad.jpg"), std::nullopt);
    EXPECT_EQ(FileResolutionRow::select_at_path(*locked, "/p/orphan.jpg"), std::nullopt);
    EXPECT_EQ(FileResolutionRow::select_at_path(*locked, "/p/none.jpg"), std::nullopt);
    // A path whose bytes are not UTF-8 is looked up with U+FFFD in their place.
    auto lossy = FileResolutionRow::select_at_path(*locked, "/p/caf\xe9.jpg");
    ASSERT_TRUE(lossy.has_value());
    EXPECT_EQ(lossy->id, 15);
}

TEST_F(StoredCopies, SelectByFileAndResolutionListsHealthyCopies) {
    auto locked = dao.conn.lock();
    auto copies = FileResolutionRow::select_by_file_and_resolution(*locked, FileId{1}, Resolution::Original);
    std::vector<std::int64_t> ids;
    for (const auto& c : copies) ids.push_back(c.id);
    // The query has no ORDER BY, so the order is left open. Row 12 has the same file and
    // resolution and is missing only because of its status.
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(10, 11));
    EXPECT_TRUE(FileResolutionRow::select_by_file_and_resolution(*locked, FileId{2}, Resolution::Thumbnail).empty());
}

TEST(FileResolutionStatusOnDisk, ComparesTheFileWithTheStoredChecksum) {
    vantro_test::TempDir dir;
    const auto path = dir / "photo.jpg";
    const std::string content = "photo bytes";
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the checksum is taken.
        std::ofstream(path, std::ios::binary) << content;
    }
    // The stored status is deliberately wrong for the file, so the first check passes only if the
    // answer comes from the disk.
    FileResolutionRow copy{
        .id = 1,
        .file_id = FileId{1},
        .resolution = Resolution::Original,
        .payload_last_known_location = path.string(),
        .checksum = checksum::checksum_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size())),
        .status = FileResolutionStatus::BadChecksum,
        .last_file_write = Timestamp{},
        .size = static_cast<std::int64_t>(content.size()),
    };
    EXPECT_EQ(copy.current_status(), FileResolutionStatus::Healthy);
    {
        // The new content is as long as the old, 11 bytes, so only the checksum can tell them
        // apart.
        std::ofstream(path, std::ios::binary) << "photo bytez";
    }
    EXPECT_EQ(copy.current_status(), FileResolutionStatus::BadChecksum);
    std::filesystem::remove(path);
    EXPECT_EQ(copy.current_status(), FileResolutionStatus::FileMissing);
    // A copy without location answers its stored status without touching the disk.
    FileResolutionRow lost;
    lost.status = FileResolutionStatus::Lost;
    EXPECT_EQ(lost.current_status(), FileResolutionStatus::Lost);
}

}  // namespace
}  // namespace vantro_core::db
