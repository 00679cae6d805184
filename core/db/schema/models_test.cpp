/*
 * Stores rows as raw SQL in a fresh database, reads them back through the row types and compares
 * whole structs, so one wrong column fails the test. Database tests share a fixture that owns a
 * temporary directory and the Dao opened in it; a derived fixture also fills in file copies before
 * each test. The remaining tests need no database: they run the text parsers on literals, or
 * compare a file on disk with a stored checksum. Two kinds of failure are kept apart: some bad
 * values come back as an error the caller can handle, others end the process and are checked with
 * death tests.
 */
#include "core/db/schema/models.hpp"

#include "core/base/checksum.hpp"
#include "core/codec/uuid.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/front_dao/front_dao.hpp"
#include "core/db/schema/json_columns.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

namespace vantro_core::db {
namespace {

using vantro_test::db::exec;

// The order of the members matters: dao is opened inside dir, so dir must be built first, and
// since members are destroyed in reverse order the Dao is gone before the directory object.
struct RowModels : ::testing::Test {
    vantro_test::TempDir dir;
    front_dao::Dao dao = [this] {
        auto d = front_dao::Dao::open(dir / "vantro.db", nullptr);
        EXPECT_TRUE(d.has_value());
        return std::move(*d);
    }();

    // Takes the column list from Record::columns, so the query asks for the same columns the row
    // type declares. Both arguments are pasted into the SQL as they are, with nothing bound, which
    // suits only literals written in the tests. Finding no row gives nullopt.
    template <typename Record>
    std::optional<Record> first(std::string_view table, std::string_view where) {
        return vantro_test::read_ok(common::select_at_most_one_helper(
            dao.conn, fmt::format("select {} from {} where {}", Record::columns, table, where), std::tuple{},
            [](const Row& row) { return Record::from_row(row); }));
    }
};

TEST_F(RowModels, AlbumRowReadsEveryColumnByName) {
    // The columns are inserted in another order than the fields compared below: has_cover_photo
    // comes after join_time here but before mode there.
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, web_id, sync_cursor, secret, is_encrypted, cover_album_file_id,
                            mode, eco_mode, join_time, has_cover_photo, organisation_id)
        values (5, 'Holidays', -500, 77, 12, zeroblob(32), 1, null, 'archived', 1, 1705314030123, 1, 9);
    )sql");
    auto album = first<AlbumRow>("albums", "id = 5");
    ASSERT_TRUE(album.has_value());
    // Times are stored as milliseconds and split into whole seconds, rounded down, plus
    // nanoseconds that are not negative. So -500 becomes second -1 plus 500'000'000 ns, and
    // 1705314030123 becomes second 1'705'314'030 plus 123'000'000 ns.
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
    // The test did not insert album 0: it is already there once the Dao has been opened, with a
    // secret but no web_id.
    auto master = first<AlbumRow>("albums", "id = 0");
    ASSERT_TRUE(master.has_value());
    EXPECT_EQ(master->mode, AlbumMode::Master);
    EXPECT_EQ(master->web_id, std::nullopt);
    EXPECT_TRUE(master->secret.has_value());
}

using RowModelsDeathTest = RowModels;

// GoogleTest runs suites whose name ends in DeathTest before the others, which is why the fixture
// has a second name. Each EXPECT_DEATH body runs in a child process, so the parent carries on with
// its own Dao after the reader has stopped the child.
TEST_F(RowModelsDeathTest, RowReaderStopsOnAValueThatDoesNotConvert) {
    exec(dao.conn, "update albums set secret = zeroblob(31) where id = 0");
    EXPECT_DEATH(
        {
            first<AlbumRow>("albums", "id = 0");
        },
        "album secret must be 32 bytes, got 31");
    // This query leaves out most columns. The reader looks them up by name, so it stops at the
    // missing last_opened, and the message has to mention that column.
    EXPECT_DEATH(
        {
            vantro_test::read_ok(
                common::select_at_most_one_helper(dao.conn, "select id, caption from albums", std::tuple{},
                                                  [](const Row& row) { return AlbumRow::from_row(row); }));
        },
        "last_opened");
}

// Each row differs from a plain healthy copy in a way the lookups must notice: 10 and 11 are two
// healthy copies of the same file and resolution, 12 has a bad status, 13 has no file, 14 is lost
// and has no location, and 15 has U+FFFD, written as char(65533), in its path.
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
    auto found = vantro_test::read_ok(FileResolutionRow::select_at_path(*locked, "/p/one.jpg"));
    ASSERT_TRUE(found.has_value());
    // The stored last_file_write of 1000 ms reads back as second 1 with no nanoseconds.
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
    // Three different reasons for no result: row 12 exists but is not healthy, row 13 is healthy
    // but its file_id is null, and the last path is in no row. All three are successful reads that
    // give nullopt, not errors.
    EXPECT_EQ(vantro_test::read_ok(FileResolutionRow::select_at_path(*locked, "/p/bad.jpg")), std::nullopt);
    EXPECT_EQ(vantro_test::read_ok(FileResolutionRow::select_at_path(*locked, "/p/orphan.jpg")), std::nullopt);
    EXPECT_EQ(vantro_test::read_ok(FileResolutionRow::select_at_path(*locked, "/p/none.jpg")), std::nullopt);
    // A path whose bytes are not UTF-8 is looked up with U+FFFD in their place.
    auto lossy = vantro_test::read_ok(FileResolutionRow::select_at_path(*locked, "/p/caf\xe9.jpg"));
    // The byte 0xE9 followed by a dot is not valid UTF-8, so the lookup turns it into the same
    // U+FFFD that row 15 holds.
    ASSERT_TRUE(lossy.has_value());
    EXPECT_EQ(lossy->id, 15);
}

TEST_F(StoredCopies, SelectByFileAndResolutionListsHealthyCopies) {
    auto locked = dao.conn.lock();
    auto copies = vantro_test::read_ok(
        FileResolutionRow::select_by_file_and_resolution(*locked, FileId{1}, Resolution::Original));
    std::vector<std::int64_t> ids;
    for (const auto& c : copies) ids.push_back(c.id);
    // Row 12 has the same file and resolution but is left out for its status. The comparison
    // ignores order, so the test does not tie the query to one.
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre(10, 11));
    // File 2 does have a thumbnail row, 14, but its status is lost, so the list is empty.
    EXPECT_TRUE(vantro_test::read_ok(
                    FileResolutionRow::select_by_file_and_resolution(*locked, FileId{2}, Resolution::Thumbnail))
                    .empty());
}

TEST(FileResolutionStatusOnDisk, ComparesTheFileWithTheStoredChecksum) {
    vantro_test::TempDir dir;
    const auto path = dir / "photo.jpg";
    const std::string content = "photo bytes";
    {
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before current_status reads it.
        std::ofstream(path, std::ios::binary) << content;
    }
    // The stored status is deliberately the opposite of what the first check expects: Healthy can
    // then come only from reading the file, not from repeating the field.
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
        // The new content is also 11 bytes long, so the size still matches and only the checksum
        // can reveal the change.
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

TEST_F(RowModels, FileRowReadsKeyFingerprintAndPieceCounts) {
    // The blanks around the JSON text are part of the test: the piece counts must parse in spite
    // of them.
    exec(dao.conn, R"sql(
        insert into files (id, key, capture_time, web_content_fingerprint, piece_counts, pending_report_held)
        values (3, zeroblob(32), null, x'000102030405060708090a0b0c0d0e0f',
                ' {"thumbnail":1,"screen":1,"full":6,"original":2} ', 0);
    )sql");
    auto locked = dao.conn.lock();
    auto file = vantro_test::read_ok(FileRow::select_by_id(*locked, FileId{3}));
    ASSERT_TRUE(file.has_value());
    // Counting up from 0 gives the bytes 00 to 0f, the same 16 bytes as the blob inserted above.
    const auto fingerprint = vantro_test::counting<WebContentFingerprint>(0);
    command::PieceCounts counts;
    counts.counts = {{Resolution::Thumbnail, 1}, {Resolution::Screen, 1}, {Resolution::Full, 6},
                     {Resolution::Original, 2}};
    EXPECT_EQ(*file, (FileRow{
                         .id = FileId{3},
                         .key = Checksum{},
                         .capture_time = std::nullopt,
                         .web_content_fingerprint = fingerprint,
                         .piece_counts = counts,
                         .pending_report_held = false,
                     }));
    EXPECT_EQ(vantro_test::read_ok(FileRow::select_by_id(*locked, FileId{4})), std::nullopt);
}

TEST_F(RowModels, AlbumFileRowReadsItsMeta) {
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
        insert into files (id, key, web_content_fingerprint, piece_counts) values (3, zeroblob(32), x'03', '{}');
        insert into album_files (id, file_id, album_id, meta, removed, author_id, added_time) values
          (30, 3, 1, '{"original_file_name":"IMG_1.JPG","capture_time":"2024-01-15T10:20:30.123+00:00"}', 1, 8, 1000);
    )sql");
    auto locked = dao.conn.lock();
    // Unlike FileRow::select_by_id, this lookup gives the optional directly, so there is no
    // read_ok around it.
    auto album_file = AlbumFileRow::select_by_id(*locked, 30);
    ASSERT_TRUE(album_file.has_value());
    // The capture time inside the JSON is RFC 3339 text, while added_time is a column in
    // milliseconds; both end up as a Timestamp. The JSON has no location, which reads as nullopt.
    EXPECT_EQ(*album_file, (AlbumFileRow{
                               .id = 30,
                               .file_id = FileId{3},
                               .album_id = 1,
                               .meta = command::FileMeta{"IMG_1.JPG", Timestamp{1'705'314'030, 123'000'000},
                                                         std::nullopt},
                               .removed = true,
                               .author_id = 8,
                               .added_time = Timestamp{1, 0},
                           }));
    EXPECT_EQ(AlbumFileRow::select_by_id(*locked, 31), std::nullopt);
}

TEST_F(RowModels, JsonColumnsRoundTripAndReportBadText) {
    command::FileMeta meta{"a.jpg", std::nullopt, command::Location{52.5, 4.25}};
    command::PieceCounts counts;
    counts.counts = {{Resolution::Full, 6}};
    auto locked = dao.conn.lock();
    // The select needs no table: the aliases supply the column names that Row::get looks up. The
    // bad texts are valid JSON with the wrong content, a number where a string belongs and a
    // capitalised resolution name.
    auto s = locked->prepare("select ?1 as meta, ?2 as counts, '{\"original_file_name\":1}' as bad_meta, "
                             "'{\"Thumbnail\":1}' as bad_counts, x'00' as blob");
    ASSERT_TRUE(s->bind_all(meta, counts).has_value());
    ASSERT_TRUE(*s->step());
    Row row(*s);
    // Only the resolutions present in the map are written; the missing ones are not filled in with
    // zero.
    EXPECT_EQ(*row.get<std::string>("counts"), "{\"full\":6}");
    EXPECT_EQ(*row.get<command::FileMeta>("meta"), meta);
    EXPECT_EQ(*row.get<command::PieceCounts>("counts"), counts);
    auto bad_meta = row.get<command::FileMeta>("bad_meta");
    ASSERT_FALSE(bad_meta.has_value());
    EXPECT_THAT(bad_meta.error().message, ::testing::StartsWith("FileMeta column invalid : "));
    EXPECT_FALSE(row.get<command::PieceCounts>("bad_counts").has_value());
    // A blob is refused for its storage type, before its content matters, and so reports
    // InvalidType.
    EXPECT_EQ(row.get<command::FileMeta>("blob").error().conversion, ConversionKind::InvalidType);
}

TEST_F(RowModels, TransferTicketRowParsesItsPieces) {
    exec(dao.conn, R"sql(
        insert into albums (id, caption, last_opened, sync_cursor, mode) values (1, 'a', 0, 0, 'filesystem');
        insert into transfer_tickets (id, album_id, url, serialized_file_pieces, resolution, expires_at, type) values
          (7, 1, 'https://storage/7', '0f8fad5b-d9cb-469f-a165-70867728950e:0,0f8fad5b-d9cb-469f-a165-70867728950e:+12',
           'screen', 1705314030123, 'download'),
          (8, 1, 'https://storage/8', '', 'full', 0, 'upload');
    )sql");
    auto ticket = first<TransferTicketRow>("transfer_tickets", "id = 7");
    ASSERT_TRUE(ticket.has_value());
    auto fingerprint = codec::uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    ASSERT_TRUE(fingerprint.has_value());
    // The index "+12" is read as 12. Both pieces share a fingerprint, and both must be kept, in
    // the stored order.
    EXPECT_EQ(*ticket, (TransferTicketRow{
                           .id = 7,
                           .album_id = 1,
                           .url = "https://storage/7",
                           .pieces = {{*fingerprint, 0}, {*fingerprint, 12}},
                           .resolution = Resolution::Screen,
                           .expires_at = Timestamp{1'705'314'030, 123'000'000},
                           .type = TransferTicketType::Download,
                       }));
    // A ticket stored without pieces reads back with an empty list.
    auto empty = first<TransferTicketRow>("transfer_tickets", "id = 8");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->pieces.empty());
}

TEST(TextForms, SerializedFilePiecesAndIdLists) {
    // The fingerprint may be written in upper case without hyphens or inside braces, and prints
    // back in lower case with hyphens. 65535 is the largest index a u16 holds, and "007" shows
    // that leading zeros are accepted.
    auto pieces = *parse_serialized_file_pieces(
        "0F8FAD5BD9CB469FA16570867728950E:65535,{0f8fad5b-d9cb-469f-a165-70867728950e}:007");
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].fingerprint.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(pieces[0].piece_index, 65535);
    EXPECT_EQ(pieces[1].piece_index, 7);
    EXPECT_TRUE(parse_serialized_file_pieces("")->empty());
    EXPECT_THAT(parse_id_list("3,-1,+7"), ::testing::ElementsAre(3, -1, 7));
    // Both ends of the signed 64-bit range must parse. The minimum has no positive counterpart, so
    // reading the digits first and then negating would overflow.
    EXPECT_THAT(parse_id_list("-9223372036854775808,9223372036854775807"),
                ::testing::ElementsAre(std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max()));
    EXPECT_TRUE(parse_id_list("").empty());
}

// A ticket's pieces are stored data: a damaged text is answered, for the
// step to leave its row aside.
TEST(TextForms, MalformedPieceListsAreAnswered) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // The trailing comma leaves an empty last piece, which has no colon and is refused, although a
    // wholly empty text is a valid empty list. 65536 is one above the u16 range, "-0" is refused
    // even though its value is zero, and a lone "+" has no digits.
    const std::vector<Case> piece_cases = {
        {uuid, "serialized file piece should be wcf:piece_index"},
        {uuid + ":1,", "serialized file piece should be wcf:piece_index"},
        {"not-a-uuid:1", "serialized wcf should be a uuid"},
        {uuid + ":65536", "serialized piece index should be a u16"},
        {uuid + ":-0", "serialized piece index should be a u16"},
        {uuid + ":+", "serialized piece index should be a u16"},
        {uuid + ": 1", "serialized piece index should be a u16"},
    };
    for (const auto& c : piece_cases) {
        // Compares the kind and the message of the error together, so a piece refused for the
        // wrong reason fails too.
        EXPECT_EQ(parse_serialized_file_pieces(c.text),
                  std::unexpected(ConversionError{ConversionKind::Invalid, c.message}))
            << c.text;
    }
}

// An id list is the program's own group_concat: a malformed one is a defect.
TEST(TextFormsDeathTest, MalformedIdListsStopTheProgram) {
    // The items are an empty one, one above the 64-bit maximum, a fraction, a letter and a double
    // sign. parse_id_list returns a plain list with no room for an error, so each must end the
    // process.
    for (std::string text : {"1,,2", "9223372036854775808", "1.5", "x", "--1"}) {
        EXPECT_DEATH(
            {
                parse_id_list(text);
            },
            "id list item should be a signed 64-bit integer")
            << text;
    }
}

}  // namespace
}  // namespace vantro_core::db
