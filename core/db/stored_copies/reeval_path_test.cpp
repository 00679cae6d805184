/*
 * Drives reeval_path with files written to a photos folder and checks the rows, log lines and
 * events it leaves behind. Typically a test puts bytes at a path and evaluates it, then edits,
 * removes or restores them and evaluates again, so a later call works on the rows of an earlier
 * one. The expected copies are text of file, resolution, location, status and size, and calls that
 * must change nothing are checked by comparing snapshots of the database. The PNG helpers build
 * images whose header states a chosen size, without the memory such a picture would need.
 */
#include "core/db/schema/migrations.hpp"
#include "core/db/stored_copies/reeval_path.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/db/schema/db.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/fingerprint.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/statement_hook.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

namespace vantro_core::db::reeval_path {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::Bytes;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

// The CRC-32 that PNG chunks carry, worked out bit by bit over the bytes from index `from` to the
// end. It starts with all bits set and is inverted at the end, as the PNG format asks. The term 0u
// - (crc & 1u) is a mask: all ones when the lowest bit is set, so the polynomial is applied, and
// zero otherwise.
std::uint32_t crc32(const Bytes& bytes, std::size_t from) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends one PNG chunk: length, type, data, checksum, with both numbers in big-endian order. The
// type must have at least four characters, as exactly four are copied.
void append_chunk(Bytes& png, const char* type, const Bytes& data) {
    const auto put32 = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    // Taken after the length was written, because the checksum covers the type and the data but
    // not the length, which counts the data alone.
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(crc32(png, start));
}

// A PNG whose header states the size; its pixel data is not decodable, which
// the size check does not need.
Bytes png_header_of_size(std::uint32_t width, std::uint32_t height) {
    Bytes png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes ihdr;
    for (const std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    // Bit depth 8, colour type 2 (RGB), then default compression, default filter and no
    // interlacing. With the two sides of 4 bytes this makes the 13 bytes an IHDR chunk must have.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    append_chunk(png, "IHDR", ihdr);
    append_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00});
    append_chunk(png, "IEND", {});
    return png;
}

struct ReevalPath : vantro_test::db::StoredCopyFixture, ::testing::Test {
    vantro_test::LogCapture log;

    // Empty when no file has this id. The connection lock ends with the call, so a test can go on
    // to call code that takes the lock itself.
    std::optional<FileRow> file_row(FileId id) {
        auto locked = dao.conn.lock();
        return vantro_test::read_ok(FileRow::select_by_id(*locked, id));
    }
    // Filters on healthy because one path can have several rows, such as a bad_checksum row of the
    // photo that was there before the current one.
    std::string last_write(std::string_view location) {
        return value(dao.conn, fmt::format("select last_file_write from file_resolutions where "
                                           "payload_last_known_location = '{}' and status = 'healthy'",
                                           location));
    }
};

TEST_F(ReevalPath, ANewPhotoBecomesAFileWithItsOriginalAtThePath) {
    vantro_test::ExifFields fields;
    // The Exif tags for the original date and time and for its offset from UTC. 18:05:09 at +02:00
    // is 16:05:09 UTC, which gives the 1,720,973,109 seconds expected below; with the offset
    // ignored the result would be 7,200 seconds later.
    fields.ifd0_exif = {vantro_test::exif_ascii(0x9003, "2024:07:14 18:05:09"),
                        vantro_test::exif_ascii(0x9011, "+02:00")};
    const Bytes bytes = vantro_test::jpeg_file(vantro_test::quadrant_image(2100, 40), vantro_test::build_exif(fields));
    const fs::path path = photos / "IMG_1.jpg";
    write(path, bytes);

    EXPECT_TRUE(reeval_path(dao, path));

    const auto file = file_row(FileId{1});
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->key, checksum::checksum_bytes(bytes));
    EXPECT_EQ(file->web_content_fingerprint, file::web_content_fingerprint(file->key.bytes));
    EXPECT_EQ(file->capture_time, (Timestamp{1'720'973'109, 0}));  // 18:05:09 at +02:00
    command::PieceCounts counts;
    counts.counts = {
        {Resolution::Thumbnail, 1}, {Resolution::Screen, 1}, {Resolution::Full, 3}, {Resolution::Original, 1}};
    EXPECT_EQ(file->piece_counts, counts);  // full: a grid of 3 x 1 tiles
    EXPECT_THAT(copies(), ElementsAre(fmt::format("1|original|{}|healthy|{}", path.string(), bytes.size())));
    // An original copy holds the very bytes the file's key is made of, so both columns must be
    // equal. SQLite gives a true comparison as 1.
    EXPECT_EQ(value(dao.conn, "select checksum = (select key from files) from file_resolutions"), "1");
    EXPECT_EQ(last_write(path.string()), std::to_string(modified_millis(path)));
    EXPECT_THAT(log.messages(log_target), ElementsAre("File preparation complete, inserting.."));
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(ReevalPath, NothingChangesForAppStorageOrUnchangedContent) {
    // A path in app storage, even unreadable, is left to the writing of copies.
    const fs::path stored = file::app_storage_dir() / "0123.jpeg";
    add_copy(add_file(photo(9)), "thumbnail", stored, photo(9));
    const fs::path path = photos / "a.jpg";
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    // The snapshot comes after the first evaluation, which records the photo and logs it. The
    // calls below therefore meet a healthy copy with unchanged content, and the log is cleared so
    // that it can show that they write nothing to it.
    const auto before = snapshot(dao.conn);
    log.clear();

    EXPECT_TRUE(reeval_path(dao, stored));
    EXPECT_TRUE(reeval_path(dao, path));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(log.lines(), IsEmpty());
}

TEST_F(ReevalPath, ContentOfAnotherRecordedCopyIsRecordedAsThatCopy) {
    const fs::path path = photos / "a.jpg";
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    // Another file's screen copy, recorded elsewhere with its own size.
    const FileId other = add_file(photo(2));
    // photo(3) is not the content that gives the other file its key, which comes from photo(2).
    // The match at the path can thus come from the checksum of a recorded copy and not from the
    // key of a file.
    add_copy(other, "screen", photos / "elsewhere.jpg", photo(3));

    write(path, photo(3));
    EXPECT_TRUE(reeval_path(dao, path));
    // The first file's row stays, with the size of photo(1), and turns bad_checksum. The copy at
    // elsewhere.jpg stays healthy beside the new one, since it lies outside app storage and is not
    // replaced.
    EXPECT_THAT(copies(),
                ElementsAre(fmt::format("1|original|{}|bad_checksum|{}", path.string(), photo(1).size()),
                            fmt::format("{}|screen|{}|healthy|{}", other.value, (photos / "elsewhere.jpg").string(),
                                        photo(3).size()),
                            fmt::format("{}|screen|{}|healthy|{}", other.value, path.string(), photo(3).size())));
    EXPECT_EQ(last_write(path.string()), std::to_string(modified_millis(path)));
}

TEST_F(ReevalPath, AnEditedPhotoBecomesANewFileBesideTheBadCopy) {
    const fs::path path = photos / "a.jpg";
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    write(path, photo(2));
    EXPECT_TRUE(reeval_path(dao, path));
    // Two rows share the path, but one of them is healthy. The old row keeps its file and its
    // size, so file 1 is still known although its bytes are no longer here.
    EXPECT_THAT(copies(), ElementsAre(fmt::format("1|original|{}|bad_checksum|{}", path.string(), photo(1).size()),
                                      fmt::format("2|original|{}|healthy|{}", path.string(), photo(2).size())));
}

TEST_F(ReevalPath, ThePixelLimitIsInclusive) {
    const fs::path wide = photos / "wide.png";
    const fs::path too_wide = photos / "too_wide.png";
    // Exactly at the limit on one side. The second image is one pixel wider and leaves no row,
    // neither a copy nor a file.
    write(wide, png_header_of_size(262'144, 1'000));
    write(too_wide, png_header_of_size(262'145, 1'000));
    EXPECT_TRUE(reeval_path(dao, wide));
    EXPECT_TRUE(reeval_path(dao, too_wide));
    EXPECT_THAT(copies(), ElementsAre(::testing::StartsWith(fmt::format("1|original|{}|healthy|", wide.string()))));
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "1");
}

TEST_F(ReevalPath, AFileKnownFromAJournalKeepsItsRow) {
    const Bytes bytes = photo(1);
    command::PieceCounts announced;
    // A count of 7 that shows whether the row was kept: if the evaluation wrote counts worked out
    // from the photo, the announced ones would be lost.
    announced.counts = {{Resolution::Original, 7}};
    const FileId known = add_file(bytes, announced);
    const fs::path path = photos / "a.jpg";
    write(path, bytes);
    EXPECT_TRUE(reeval_path(dao, path));
    EXPECT_EQ(value(dao.conn, "select count(*), piece_counts from files"), "1|{\"original\":7}");
    EXPECT_THAT(copies(),
                ElementsAre(fmt::format("{}|original|{}|healthy|{}", known.value, path.string(), bytes.size())));
}

TEST_F(ReevalPath, AVanishedFileMarksEveryRowAtItsPathMissing) {
    const fs::path path = photos / "a.jpg";
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    const FileId other = add_file(photo(5));
    // Together with the original recorded above, the path now has three rows that differ in file
    // and resolution: one already bad_checksum, and one healthy without a file. A lookup of the
    // healthy copy alone would miss some of them.
    add_copy(other, "screen", path, photo(6), "bad_checksum");
    add_copy(std::nullopt, "full", path, photo(7), "healthy");
    fs::remove(path);

    EXPECT_TRUE(reeval_path(dao, path));
    EXPECT_THAT(rows(dao.conn, "select status from file_resolutions order by id"),
                ElementsAre("file_missing", "file_missing", "file_missing"));
}

TEST_F(ReevalPath, ContentThatIsNoImageIsNotRecordedNorLogged) {
    const fs::path path = photos / "notes.jpg";
    // The name ends in .jpg, so this shows that the content decides and not the extension. The log
    // must stay empty because the preparation message belongs to a recording that takes place.
    write(path, Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'});
    const auto before = snapshot(dao.conn);
    EXPECT_TRUE(reeval_path(dao, path));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(log.lines(), IsEmpty());
}

// Migration 20 dropped the unique index over file, resolution and location,
// so a stale row of the very copy being recorded no longer makes the record
// fail: it is brought back to healthy instead of an orphan being left beside
// the new row at a path a healthy copy uses.
TEST_F(ReevalPath, AStaleRowOfTheSameCopyIsBroughtBackAtTheCurrentSchema) {
    // Stops the test unless the database is at the newest schema, since the case rests on the
    // unique index being gone.
    ASSERT_EQ(db::user_version(dao.conn), db::migrations::latest_version);
    const fs::path path = photos / "a.jpg";
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    // Kept to prove below that this same row returns to healthy; a new row with equal values would
    // have another id.
    const std::string original = value(dao.conn, "select id from file_resolutions");

    // Edited away (bad_checksum, the edit recorded as a new file), then the
    // edit undone: the known copy found by checksum is that very row.
    write(path, photo(2));
    EXPECT_TRUE(reeval_path(dao, path));
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    EXPECT_EQ(value(dao.conn, fmt::format("select status from file_resolutions where id = {}", original)), "healthy");

    // Deleted (file_missing), then put back.
    fs::remove(path);
    EXPECT_TRUE(reeval_path(dao, path));
    write(path, photo(1));
    EXPECT_TRUE(reeval_path(dao, path));
    // Row 2 went from healthy to bad_checksum when the edit was undone, then to file_missing with
    // the removal. Putting photo(1) back revives the row with that content and leaves row 2 as it
    // is.
    EXPECT_THAT(copies(), ElementsAre(fmt::format("1|original|{}|healthy|{}", path.string(), photo(1).size()),
                                      fmt::format("2|original|{}|file_missing|{}", path.string(), photo(2).size())));
    EXPECT_EQ(last_write(path.string()), std::to_string(modified_millis(path)));
}

TEST_F(ReevalPath, APathWithADeletionOrderIsNotRecorded) {
    // A write of resolution content that was cut short left this file behind.
    const fs::path path = photos / "half.jpg";
    Bytes half = photo(1);
    half.resize(half.size() / 2);
    write(path, half);
    // A not_before of 0 is long past. What holds the recording back is that an order exists for
    // the path, whatever its time.
    exec(dao.conn, fmt::format("insert into pending_deletions (path, not_before) values ('{}', 0)", path.string()));
    EXPECT_TRUE(reeval_path(dao, path));
    // The same for content of a known copy.
    const FileId known = add_file(photo(3));
    add_copy(known, "original", photos / "known.jpg", photo(3));
    const fs::path copy = photos / "copy.jpg";
    write(copy, photo(3));
    exec(dao.conn, fmt::format("insert into pending_deletions (path, not_before) values ('{}', 0)", copy.string()));
    EXPECT_TRUE(reeval_path(dao, copy));

    // The one copy is the row added by hand, and the one file is the known one, so the cut-short
    // image left no file row either.
    EXPECT_THAT(copies(), ElementsAre(::testing::HasSubstr("known.jpg")));
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "1");
}

TEST_F(ReevalPath, AFileGoneOnceTheRecordingHasBegunIsNotRecorded) {
    const FileId known = add_file(photo(3));
    add_copy(known, "original", photos / "known.jpg", photo(3));
    const fs::path path = photos / "copy.jpg";
    write(path, photo(3));
    const auto before = snapshot(dao.conn);

    // Removes the file when the recording transaction begins: its content has been read and
    // matched by then, but its modification time has not.
    vantro_test::db::StatementHook vanish(dao.conn, "BEGIN", [&] { fs::remove(path); });
    EXPECT_TRUE(reeval_path(dao, path));
    // Proves that the recording was reached. Without this check the unchanged snapshot could also
    // come from a call that gave up earlier.
    EXPECT_EQ(vanish.fired(), 1);
    EXPECT_EQ(snapshot(dao.conn), before);
    // Autocommit is on again once no transaction is open, so the rollback really ended it and the
    // connection can be used further.
    EXPECT_TRUE(dao.conn.lock()->is_autocommit());
}

}  // namespace
}  // namespace vantro_core::db::reeval_path
