/*
 * Exercises safe writing against a real database and real folders: which name a copy ends up
 * under, what gets recorded, and what is left on disk when a write is refused, raced or cut short.
 * The fixture prepares a policy, one album and one file; a test then arranges further albums,
 * files or rows and calls either the write to all targets or the write to a single one. Results
 * are read back from the disk, the copy rows, the deletion orders, the cached pieces and the
 * events the sink received. Races are staged by hooks tied to a chosen SQL statement, and the
 * cut-short write by a forked child. The name tests at the end work on plain values without the
 * fixture.
 */
#include "core/db/schema/migrations.hpp"
#include "core/crypto/checksum_hasher.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/db/stored_copies/safe_write_file_resolution_content_everywhere.hpp"
#include "core/file/app_storage.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/statement_hook.hpp"
#include "tests/support/stored_copy_fixture.hpp"
#include "tests/support/test_values.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace vantro_core::db::safe_write_file_resolution_content_everywhere {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using vantro_test::Bytes;
using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;

// For album 1 this yields <photos>/Holidays/IMG_1.jpg. place() and place_with() spell out the same
// layout by hand, so a change here has to be made there too.
constexpr std::string_view album_and_name_policy =
    "fn get_download_location() { root_folder + \"/\" + album.name + \"/\" + photo.original_file_name }";

// Album 1 "Holidays" holds the file as IMG_1.jpg; the policy places a photo
// at <root>/<album>/<original name>, the root being the user's photo folder.
struct SafeWrite : vantro_test::db::StoredCopyFixture, ::testing::Test {
    // The tests rely on photo(n) giving different content for different n: another number stands
    // for somebody else's picture or for an edit.
    Bytes original = photo(1);
    FileId file;
    std::int64_t album_file = 0;
    NameSuffixes suffixes;

    // The album and the file must exist before the row that links them. The suffixes are computed
    // from the digest of the bytes, which matches the names the writer picks because the file's
    // key is that same digest.
    void SetUp() override {
        set_policy(album_and_name_policy);
        exec(dao.conn, fmt::format("update config set local_storage_root = '{}'", photos.path().string()));
        add_album(1, "Holidays");
        file = add_file(original);
        album_file = add_album_file(1, file, "IMG_1.jpg");
        suffixes = name_suffixes(checksum::checksum_bytes(original));
    }

    // The script is bound as a parameter, so quotes inside it cannot break the statement. A failed
    // assertion here leaves just this helper; the calling test runs on.
    void set_policy(std::string_view script) {
        auto locked = dao.conn.lock();
        ASSERT_TRUE(locked->execute("update config set download_policy = ?1", script).has_value());
    }

    // The argument is the album's caption, which the policy sees as album.name: the caption
    // 'Master' leads to <photos>/Master/IMG_1.jpg.
    fs::path place(std::string_view album = "Holidays") const { return photos / album / "IMG_1.jpg"; }
    // Builds the expected name without calling suffixed_path, so that an error in that function
    // cannot hide in the expectation.
    fs::path place_with(std::string_view suffix) const {
        return photos / "Holidays" / fmt::format("IMG_1-{}.jpg", suffix);
    }

    // Gives one row in the form copies() prints: file id, resolution, location, status, size. A
    // row that has lost its file shows "orphan" in place of the id, so this text also proves who
    // owns the copy.
    std::string healthy(const fs::path& location, const Bytes& content,
                        std::string_view resolution = "original") const {
        return fmt::format("{}|{}|{}|healthy|{}", file.value, resolution, location.string(), content.size());
    }

    // Adds the row for piece 0 and no piece content, which is enough to see whether the writer
    // clears a resolution. cached_pieces() shows it as, for example, "thumbnail|0".
    void cache_pieces(std::string_view resolution) {
        exec(dao.conn, fmt::format("insert into file_pieces (file_id, resolution, piece_index, last_request_time, "
                                   "request_count) values ({}, '{}', 0, 0, 0)",
                                   file.value, resolution));
    }
    std::vector<std::string> cached_pieces() const {
        return rows(dao.conn, "select resolution, piece_index from file_pieces order by id");
    }

    // The constructors of DigestedBytes are explicit, so passing Bytes selects the overload taking
    // a span, and the digest is computed inside the call.
    std::expected<void, file::IoError> write_everywhere(Resolution resolution, const Bytes& bytes) {
        return safe_write_file_resolution_content_everywhere(dao, file, resolution, bytes);
    }
};

TEST_F(SafeWrite, TheOriginalLandsAtThePolicyPlaceAndIsRecorded) {
    // Pieces of two resolutions are cached so that the check further down can tell deleting those
    // of the written resolution from deleting all of the file's pieces.
    cache_pieces("original");
    cache_pieces("thumbnail");
    // The recorded write time is taken from the clock during the call, so it can only be bounded:
    // not before this reading and not after one made once the call has returned.
    const std::int64_t before = db::now_utc().millis();
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());

    EXPECT_EQ(read(place()), original);
    EXPECT_THAT(copies(), ElementsAre(healthy(place(), original)));
    EXPECT_EQ(value(dao.conn, "select checksum = (select key from files) from file_resolutions"), "1");
    const std::int64_t written = std::stoll(value(dao.conn, "select last_file_write from file_resolutions"));
    EXPECT_GE(written, before);
    EXPECT_LE(written, db::now_utc().millis());
    // An order was queued before the file was created; finding none shows that the recording
    // removed it. Were it left behind, the delete step would later remove a healthy copy.
    EXPECT_THAT(deletion_orders(), IsEmpty());
    EXPECT_THAT(cached_pieces(), ElementsAre("thumbnail|0"));
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)"));
}

TEST_F(SafeWrite, ReplacedCopiesAreReleasedButStayOnDisk) {
    // The original kept in app storage until the policy gives it a place.
    const fs::path stored = file::app_storage_dir() / "0123456789abcdef0123456789abcdef.jpeg";
    // A healthy copy in app storage does not stop this write, because the policy's place lies
    // outside that folder; AlreadyStored is an answer for targets inside it.
    write(stored, original);
    add_copy(file, "original", stored, original);
    const fs::path gone = photos / "gone.jpg";
    add_copy(file, "original", gone, original, "file_missing");

    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    // Both older rows lose their file but keep their status, healthy or file_missing. The change
    // of owner alone marks them as replaced.
    EXPECT_THAT(copies(), ElementsAre(fmt::format("orphan|original|{}|healthy|{}", stored.string(), original.size()),
                                      fmt::format("orphan|original|{}|file_missing|{}", gone.string(), original.size()),
                                      healthy(place(), original)));
    EXPECT_EQ(read(stored), original);  // the sync engine's delete step removes it later
}

TEST_F(SafeWrite, EveryAlbumGetsItsPlaceAndSharedPlacesAreWrittenOnce) {
    add_album(2, "Trip");
    add_album_file(2, file, "IMG_1.jpg");
    add_album(3, "Trip");  // the same caption: the same place as album 2
    add_album_file(3, file, "IMG_1.jpg");
    add_album(4, "Old", "archived");  // archived albums get no copy
    add_album_file(4, file, "IMG_1.jpg");
    add_album_file(0, file, "IMG_1.jpg");  // the master album counts
    exec(dao.conn, "update albums set caption = 'Master' where id = 0");
    // Being the cover of album 1 is what adds the single album_list_changed to the events expected
    // below.
    exec(dao.conn,
         fmt::format("update albums set cover_album_file_id = {0}, has_cover_photo = 1 where id = 1", album_file));

    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    // Five albums hold the file: the archived one is left out and albums 2 and 3 share a place,
    // which leaves three copies.
    EXPECT_THAT(copies(), ElementsAre(healthy(place(), original), healthy(place("Master"), original),
                                      healthy(place("Trip"), original)));
    EXPECT_FALSE(fs::exists(place("Old")));
    auto heard = events->take();
    // The order of the events is not under test, so they are sorted first. Album 4 is among them
    // although it got no copy, because the content event goes to every album holding the file.
    std::sort(heard.begin(), heard.end());
    EXPECT_THAT(heard, ElementsAre("album_content_changed(0)", "album_content_changed(1)", "album_content_changed(2)",
                                   "album_content_changed(3)", "album_content_changed(4)", "album_list_changed"));
}

TEST_F(SafeWrite, AFileHeldOnlyByArchivedAlbumsGetsNoOriginal) {
    exec(dao.conn, "update albums set mode = 'archived' where id = 1");
    // With no album left to give a place there is no target at all. The pieces still have to go,
    // while no event may be raised since no copy was recorded.
    cache_pieces("original");
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    EXPECT_THAT(copies(), IsEmpty());
    EXPECT_THAT(cached_pieces(), IsEmpty());
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(SafeWrite, SmallResolutionsGoToAFreshPathInAppStorageOnce) {
    // These bytes do not hash to the file's key, which is the normal case for a derived
    // resolution: the key describes the original.
    const Bytes thumbnail = photo(2);
    cache_pieces("thumbnail");
    ASSERT_TRUE(write_everywhere(Resolution::Thumbnail, thumbnail).has_value());
    // The name in app storage is newly made and cannot be predicted, so it is read from the row;
    // the size is asserted before front() is used.
    const auto stored = rows(dao.conn, "select payload_last_known_location from file_resolutions");
    ASSERT_EQ(stored.size(), 1u);
    const fs::path path(stored.front());
    EXPECT_EQ(path.parent_path(), file::app_storage_dir());
    EXPECT_EQ(path.extension(), ".jpeg");
    EXPECT_EQ(read(path), thumbnail);
    EXPECT_THAT(copies(), ElementsAre(healthy(path, thumbnail, "thumbnail")));
    EXPECT_THAT(cached_pieces(), IsEmpty());
    // take() also empties the list of received events, so the second half of this test starts from
    // none.
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)"));

    // A healthy thumbnail exists: nothing is written, the pieces still go.
    cache_pieces("thumbnail");
    // Different bytes are offered this time. A second write would add a row at another fresh path,
    // and the single unchanged row rules that out.
    ASSERT_TRUE(write_everywhere(Resolution::Thumbnail, photo(3)).has_value());
    EXPECT_THAT(copies(), ElementsAre(healthy(path, thumbnail, "thumbnail")));
    EXPECT_THAT(cached_pieces(), IsEmpty());
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(SafeWrite, TakenNamesGetTheSuffixesInOrder) {
    // The user's own files, never recorded, at the place and its suffixed names.
    const std::vector<fs::path> names{place(),
                                      place_with(suffixes.hex2),
                                      place_with(suffixes.hex4),
                                      place_with(suffixes.key64),
                                      place_with(suffixes.key64 + "-1"),
                                      place_with(suffixes.key64 + "-2")};
    // In pass 0 the user owns IMG_1.jpg and the copy must land at IMG_1-<hex2>.jpg; in pass 4 the
    // first five names are owned and "-2" after the long key is expected. The bound keeps
    // names[taken + 1] inside the list.
    for (std::size_t taken = 0; taken + 1 < names.size(); ++taken) {
        write(names[taken], photo(100 + static_cast<int>(taken)));
        // The previous pass left rows for our copy and for the user's photos that the
        // re-evaluation had recorded. Both tables are cleared of them so that the names are taken
        // by unrecorded files again.
        exec(dao.conn, "delete from file_resolutions");
        exec(dao.conn, "delete from files where id <> " + std::to_string(file.value));

        ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value()) << taken;
        EXPECT_EQ(read(names[taken + 1]), original) << taken;
        // The user's photos may have healthy rows of their own by now, so the query is limited to
        // our file.
        EXPECT_THAT(rows(dao.conn, fmt::format("select payload_last_known_location from file_resolutions "
                                               "where file_id = {} and status = 'healthy'",
                                               file.value)),
                    ElementsAre(names[taken + 1].string()));
        for (std::size_t user = 0; user <= taken; ++user) {
            EXPECT_EQ(read(names[user]), photo(100 + static_cast<int>(user))) << "overwritten: " << names[user];
        }
        // Frees the name our copy took; the next pass puts a photo of the user's there.
        fs::remove(names[taken + 1]);
    }
    // 32 bytes are 256 bits, and at 6 bits a character that takes 42 full characters and one more
    // for the remaining 4 bits.
    EXPECT_EQ(suffixes.key64.size(), 43u);
}

TEST_F(SafeWrite, ACopyUnderASuffixedNameServesThePlace) {
    const fs::path suffixed = place_with(suffixes.hex2);
    write(suffixed, original);
    add_copy(file, "original", suffixed, original);
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    EXPECT_FALSE(fs::exists(place()));
    EXPECT_THAT(copies(), ElementsAre(healthy(suffixed, original)));
    // Finding an existing copy records nothing new, so no album has changed and the sink stays
    // silent.
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(SafeWrite, ATargetHoldingTheseBytesIsRecordedWithoutWriting) {
    write(place(), original);
    // A modification time far in the past, 1,000,000,000 seconds or 1,000,000,000,000
    // milliseconds, makes a rewrite visible: writing would move it to the present.
    const utimbuf old{1'000'000'000, 1'000'000'000};
    ASSERT_EQ(::utime(place().c_str(), &old), 0);
    const std::int64_t before = db::now_utc().millis();

    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    EXPECT_EQ(modified_millis(place()), 1'000'000'000'000);  // not written again
    EXPECT_THAT(copies(), ElementsAre(healthy(place(), original)));
    // The recorded time is that of the recording, not the file's old modification time, even
    // though no byte was written.
    EXPECT_GE(std::stoll(value(dao.conn, "select last_file_write from file_resolutions")), before);
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)"));
}

// Migration 20 dropped the unique index over file, resolution and location:
// a stale row of the same copy (the user deleted an earlier copy here) no
// longer makes the recording fail, and it is brought back to healthy rather
// than left as an orphan at the path that the new copy uses.
TEST_F(SafeWrite, AStaleRowOfTheSameCopyIsBroughtBackAtTheCurrentSchema) {
    ASSERT_EQ(db::user_version(dao.conn), db::migrations::latest_version);
    // The row points at the very path about to be written, while no file lies there.
    add_copy(file, "original", place(), original, "file_missing");
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    EXPECT_EQ(read(place()), original);
    // One row in total: the stale one changed its status, and neither a second row nor an orphan
    // was added for this path.
    EXPECT_THAT(copies(), ElementsAre(healthy(place(), original)));
    EXPECT_THAT(deletion_orders(), IsEmpty());

    // Written again after another deletion: the same row again.
    fs::remove(place());
    exec(dao.conn, "update file_resolutions set status = 'file_missing'");
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    EXPECT_THAT(copies(), ElementsAre(healthy(place(), original)));
}

TEST_F(SafeWrite, AScriptErrorStoresTheCopyInAppStorage) {
    // Dividing by zero fails when the script runs, not when it is stored, so the error surfaces
    // during the write. An original then gets a fresh path in app storage, as a small resolution
    // would.
    set_policy("fn get_download_location() { 1 / 0 }");
    vantro_test::LogCapture log;
    ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value());
    const auto stored = rows(dao.conn, "select payload_last_known_location from file_resolutions");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(fs::path(stored.front()).parent_path(), file::app_storage_dir());
    EXPECT_EQ(read(stored.front()), original);
    EXPECT_THAT(log.messages("vantro_core::download_policy"),
                ElementsAre(StartsWith("Download policy error, keeping the file in app storage: ")));
}

TEST_F(SafeWrite, OneWriteAnswersWhatTheTargetHolds) {
    // Outside app storage, something unrecorded that is no photo: Occupied,
    // nothing queued.
    const Bytes notes{'n', 'o', 't', 'e', 's'};
    write(place(), notes);
    // An expected compares equal to a plain value only when it holds one, so an I/O error fails
    // this check as well.
    EXPECT_EQ(safe_write_file_resolution_content(dao, file, Resolution::Original, place(), original),
              SafeWriteOutcome{Occupied{}});
    EXPECT_THAT(deletion_orders(), IsEmpty());
    EXPECT_EQ(read(place()), notes);

    // A photo of the user's there: the re-evaluation records it as a file of
    // its own, and its copy takes the place.
    write(place(), photo(5));
    // The id of the row made by the re-evaluation is not known yet, so this first call checks just
    // the kind of answer. The second call repeats it with the id read from the table.
    EXPECT_TRUE(std::holds_alternative<TakenByOtherCopy>(
        safe_write_file_resolution_content(dao, file, Resolution::Original, place(), original).value()));
    EXPECT_EQ(read(place()), photo(5));
    const std::int64_t other_copy =
        std::stoll(value(dao.conn, "select id from file_resolutions where status = 'healthy'"));
    EXPECT_EQ(safe_write_file_resolution_content(dao, file, Resolution::Original, place(), original),
              SafeWriteOutcome{TakenByOtherCopy{other_copy}});

    // A recorded copy of this file and resolution: Recorded, nothing written.
    const fs::path mine = photos / "mine.jpg";
    write(mine, original);
    add_copy(file, "original", mine, original);
    EXPECT_EQ(safe_write_file_resolution_content(dao, file, Resolution::Original, mine, original),
              SafeWriteOutcome{Recorded{}});

    // In app storage while a healthy copy exists: AlreadyStored with its location.
    const fs::path stored = file::app_storage_dir() / "fresh.jpeg";
    // The healthy copy at mine.jpg is what the answer points to. A target outside app storage
    // would have been written in spite of it.
    EXPECT_EQ(safe_write_file_resolution_content(dao, file, Resolution::Original, stored, original),
              SafeWriteOutcome{AlreadyStored{mine.string()}});
    EXPECT_FALSE(fs::exists(stored));
}

TEST_F(SafeWrite, ACopyEditedInPlaceBecomesBadAndIsNotOverwritten) {
    write(place(), original);
    add_copy(file, "original", place(), original);
    // The recorded checksum no longer fits the content. The re-evaluation marks our row bad and
    // records the new picture as a file of its own, whose healthy copy then holds the target.
    write(place(), photo(6));  // the user's edit

    EXPECT_TRUE(std::holds_alternative<TakenByOtherCopy>(
        safe_write_file_resolution_content(dao, file, Resolution::Original, place(), original).value()));
    EXPECT_EQ(read(place()), photo(6));
    EXPECT_EQ(value(dao.conn, fmt::format("select status from file_resolutions where file_id = {}", file.value)),
              "bad_checksum");
}

TEST_F(SafeWrite, AnIoErrorStopsAtThatTargetAndKeepsThePieces) {
    add_album(2, "Zoo");  // its place comes after album 1's
    add_album_file(2, file, "IMG_1.jpg");
    // The album's folder cannot be created while a plain file bears its name. The error must name
    // the target itself and not the folder, since callers see which copy failed.
    write(photos / "Holidays", Bytes{'x'});  // a file where album 1's folder would be
    cache_pieces("original");

    const auto failed = write_everywhere(Resolution::Original, original);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().operation, file::IoError::Operation::Write);
    EXPECT_EQ(failed.error().path, place());
    EXPECT_FALSE(fs::exists(place("Zoo")));  // after the failing target: not tried
    EXPECT_THAT(copies(), IsEmpty());
    EXPECT_THAT(cached_pieces(), ElementsAre("original|0"));
    EXPECT_THAT(events->take(), IsEmpty());
}

// A write that no deletion order would clean up must not happen: a refused
// order ends the write before anything reaches the disk.
TEST_F(SafeWrite, ARefusedDeletionOrderStopsTheWriteBeforeTheDisk) {
    cache_pieces("original");
    // Taken after the piece was added, so the comparison at the end also proves that the piece row
    // survived and that neither a copy nor an order was left behind.
    const auto before = vantro_test::db::snapshot(dao.conn);
    // A default-made expected<void> counts as success, so the assertion after the block fails
    // unless the call really returned an error.
    std::expected<void, file::IoError> failed;
    {
        vantro_test::db::RefusedStatements refused(dao.conn,
                                                   vantro_test::db::RefusedStatements::insert("pending_deletions"));
        failed = write_everywhere(Resolution::Original, original);
    }
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().operation, file::IoError::Operation::Database);
    EXPECT_EQ(failed.error().path, place());
    EXPECT_THAT(failed.error().text(), StartsWith("cannot record " + place().string() + " in the database: "));
    EXPECT_FALSE(fs::exists(place()));
    EXPECT_EQ(vantro_test::db::snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

TEST_F(SafeWrite, AFileRowGoneBeforeTheRecordingCountsAsRecorded) {
    // No row has this id. The write does not notice until it records the copy, when the bytes are
    // already on disk.
    const FileId gone{file.value + 100};
    const fs::path target = photos / "gone.jpg";
    EXPECT_EQ(safe_write_file_resolution_content(dao, gone, Resolution::Original, target, original),
              SafeWriteOutcome{Recorded{}});
    EXPECT_THAT(copies(), IsEmpty());
    // The written file keeps its order: the delete step removes it later.
    EXPECT_THAT(deletion_orders(), ElementsAre(target.string() + "|3600"));
}

TEST_F(SafeWrite, ACopyRecordedAtTheTargetMeanwhileInterruptsTheWrite) {
    const FileId other = add_file(photo(8));
    const fs::path target = place();
    // The hook waits for the BEGIN of the recording transaction, after the file was written. The
    // other row therefore slips past the earlier look-up and is found only while recording.
    vantro_test::db::StatementHook other_writer(dao.conn, "BEGIN", [&] {
        // The rival writes through a connection of its own to the same database file, as another
        // process would.
        auto second = SharedConnection::open(dir / "vantro.db");
        ASSERT_TRUE(second.has_value());
        auto locked = second->lock();
        auto inserted = locked->execute(
            "insert into file_resolutions (file_id, resolution, payload_last_known_location, checksum, status, "
            "last_file_write, size) values (?1, 'original', ?2, zeroblob(32), 'healthy', 1, 1)",
            other, target);
        ASSERT_TRUE(inserted.has_value()) << inserted.error().to_string();
    });
    const auto outcome = safe_write_file_resolution_content(dao, file, Resolution::Original, target, original);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(outcome.error().is_interrupted());
    EXPECT_EQ(read(target), original);
    // The order has to outlive the failed recording: our bytes lie at the target, but no row of
    // ours accounts for them.
    EXPECT_THAT(deletion_orders(), ElementsAre(target.string() + "|3600"));
    EXPECT_EQ(value(dao.conn, "select count(*) from file_resolutions"), "1");
}

TEST_F(SafeWrite, ANameThatAnotherWriterTakesFirstIsOccupied) {
    struct Case {
        const char* what;
        bool order_queued_before;  // the other writer queued its order first
    };
    // In both cases the first name is lost to the other writer and ours moves on to hex2. They
    // differ in who queued the order for the first name, and just an order queued by our own call
    // may be taken back.
    for (const Case c : {Case{"our order is taken back", false}, Case{"the other writer's order stays", true}}) {
        exec(dao.conn, "delete from file_resolutions; delete from pending_deletions");
        fs::remove_all(photos / "Holidays");
        if (c.order_queued_before) {
            exec(dao.conn,
                 fmt::format("insert into pending_deletions (path, not_before) values ('{}', 0)", place().string()));
        }
        const Bytes theirs = photo(9);
        // The other writer creates the file between the existence test and our creation.
        vantro_test::db::StatementHook other_writer(dao.conn, "insert into pending_deletions",
                                                    [&] { write(place(), theirs); });
        ASSERT_TRUE(write_everywhere(Resolution::Original, original).has_value()) << c.what;
        // The order for the second name runs the same insert, so a count of 1 shows that the hook
        // fires once and leaves the second attempt undisturbed.
        EXPECT_EQ(other_writer.fired(), 1) << c.what;
        EXPECT_EQ(read(place()), theirs) << c.what;
        EXPECT_EQ(read(place_with(suffixes.hex2)), original) << c.what;
        EXPECT_THAT(copies(), ElementsAre(healthy(place_with(suffixes.hex2), original))) << c.what;
        EXPECT_EQ(rows(dao.conn, "select path from pending_deletions").size(), c.order_queued_before ? 1u : 0u)
            << c.what;
    }
}

// A child process writes a copy and is killed (SIGKILL) once half of it is on
// disk: the file size limit stops the write there and the signal handler
// kills the process, so nothing after the write runs.
TEST_F(SafeWrite, AWriteCutShortIsNeverRecordedAndItsDeletionOrderStays) {
    // 1,048,576 bytes. The content is 2 * 1,048,576 + 12,345 = 2,109,497 bytes, so the limit is
    // reached in the middle of the write.
    constexpr std::size_t half = 1 << 20;
    Bytes content = photo(7);  // a readable JPEG header, then padding
    content.resize(2 * half + 12345, 0);
    const fs::path target = place();
    {
        // The size limit holds for each file the child writes, the write-ahead log included.
        // Emptying the log first leaves the child room for its own database work below the limit.
        auto locked = dao.conn.lock();
        ASSERT_TRUE(locked->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
    }
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves by a signal or _exit, never by returning: otherwise it would run the
    // fixture's teardown and the remaining tests a second time.
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        const rlimit size_limit{half, half};
        ::setrlimit(RLIMIT_FSIZE, &size_limit);
        // A write is first cut to what still fits, and the next one at the limit raises SIGXFSZ.
        // SIGKILL then ends the process without destructors or error handling.
        struct sigaction kill_self {};
        kill_self.sa_handler = [](int) { ::kill(::getpid(), SIGKILL); };
        ::sigaction(SIGXFSZ, &kill_self, nullptr);
        // A SQLite connection must not be carried across a fork, so the child opens its own. Exit
        // code 2 means that this failed, 3 that the write returned without being killed.
        auto child_dao = front_dao::Dao::open(dir / "vantro.db", std::make_shared<vantro_test::RecordingEventSink>());
        if (!child_dao) ::_exit(2);
        (void)safe_write_file_resolution_content(*child_dao, file, Resolution::Original, target, content);
        ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);

    EXPECT_EQ(fs::file_size(target), half);
    EXPECT_THAT(copies(), IsEmpty());
    EXPECT_THAT(deletion_orders(), ElementsAre(target.string() + "|3600"));

    // Writing the resolution again neither records nor overwrites the
    // half-written file: the copy goes to the next name, and the order stays
    // for the delete step to remove the half-written one.
    ASSERT_TRUE(write_everywhere(Resolution::Original, content).has_value());
    // The half-written file still has its old size, so the second write took it for occupied and
    // left its bytes alone.
    EXPECT_EQ(fs::file_size(target), half);
    EXPECT_THAT(copies(), ElementsAre(healthy(place_with(suffixes.hex2), content)));
    EXPECT_THAT(rows(dao.conn,
                     "select count(*) from file_resolutions where status = 'healthy' and "
                     "payload_last_known_location = (select path from pending_deletions)"),
                ElementsAre("0"));
    EXPECT_THAT(deletion_orders(), ElementsAre(target.string() + "|3600"));
}

TEST(SafeWriteNames, SuffixesComeFromTheKey) {
    // The bytes count up from fb and wrap: fb, fc, fd, fe, ff, 00 and on to 1a. The first three
    // encode to "-_z9", which covers both characters that set the URL-safe alphabet apart.
    const NameSuffixes suffixes = name_suffixes(vantro_test::counting<Checksum>(0xfb));
    EXPECT_EQ(suffixes.hex2, "fb");
    EXPECT_EQ(suffixes.hex4, "fbfc");
    EXPECT_EQ(suffixes.key64, "-_z9_v8AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRo");
}

TEST(SafeWriteNames, SuffixedPathsAndTheirPattern) {
    struct Case {
        const char* path;
        const char* suffixed;  // with suffix "ab"
    };
    // A dot in a folder name or at the start of the name makes no extension, while a trailing dot
    // is kept after the suffix. With several dots the last one decides.
    for (const Case c : {Case{"/p/IMG_1.jpg", "/p/IMG_1-ab.jpg"}, Case{"/p/a.b/name", "/p/a.b/name-ab"},
                         Case{"/p/.hidden", "/p/.hidden-ab"}, Case{"/p/trailing.", "/p/trailing-ab."},
                         Case{"/p/two.dots.png", "/p/two.dots-ab.png"}}) {
        EXPECT_EQ(suffixed_path(c.path, "ab"), fs::path(c.suffixed)) << c.path;
        EXPECT_TRUE(std::regex_match(std::string(c.path), location_pattern(c.path))) << c.path;
        EXPECT_TRUE(std::regex_match(std::string(c.suffixed), location_pattern(c.path))) << c.path;
    }
    // The brackets, the plus and the dot are special in regular expressions, so this path matches
    // itself only when they are escaped.
    const std::regex pattern = location_pattern("/p/(x)+[1].jpg");
    const std::string key64(43, 'Z');
    for (const std::string& matching :
         std::vector<std::string>{"/p/(x)+[1].jpg", "/p/(x)+[1]-0f.jpg", "/p/(x)+[1]-0fa9.jpg",
                                  "/p/(x)+[1]-" + key64 + ".jpg", "/p/(x)+[1]-" + key64 + "-17.jpg"}) {
        EXPECT_TRUE(std::regex_match(matching, pattern)) << matching;
    }
    // Rejected are upper-case hex, three digits where two or four are needed, a counter dash
    // without a number, an extension in another case, and text before or after the whole path.
    for (const std::string& other :
         std::vector<std::string>{"/p/xx[1].jpg", "/p/(x)+[1]-0F.jpg", "/p/(x)+[1]-0fa.jpg", "/p/(x)+[1].JPG",
                                  "/p/(x)+[1]-" + key64 + "-.jpg", "/q/p/(x)+[1].jpg", "/p/(x)+[1].jpg.bak"}) {
        EXPECT_FALSE(std::regex_match(other, pattern)) << other;
    }
}

}  // namespace
}  // namespace vantro_core::db::safe_write_file_resolution_content_everywhere
