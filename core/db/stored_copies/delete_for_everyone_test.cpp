/*
 * Checks deletion from an album against a database and a photo folder on disk: which copies are
 * released, what is placed again, and what remains after a failure. The fixture gives two albums
 * places in separate folders and one file that both can hold. Tests store copies at chosen paths,
 * delete, then compare the returned locations, the copy rows, the journal, the events and the
 * files themselves. Some call the free function and others the Dao method, which shows the error
 * kind a page would get.
 */
#include "core/db/stored_copies/delete_for_everyone.hpp"

#include "core/crypto/checksum_hasher.hpp"
#include "core/db/schema/db.hpp"
#include "core/db/stored_copies/add_album_file.hpp"
#include "core/db/stored_copies/reeval_path.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/fingerprint.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/stored_copy_fixture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vantro_core::db::delete_for_everyone {
namespace {

namespace fs = std::filesystem;
using command::GroupCommand;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantro_test::Bytes;
using vantro_test::db::exec;
using vantro_test::db::local_journal;
using vantro_test::db::rows;
using vantro_test::db::snapshot;
using vantro_test::db::value;

// Albums 1 "A" and 2 "B"; the policy places a photo at <root>/<album>/<name>.
struct DeleteForEveryone : vantro_test::db::StoredCopyFixture, ::testing::Test {
    // The file row and the expected fingerprint both derive from these bytes, so a test that wants
    // other content must replace them before hold_in_both.
    Bytes original = photo(1);
    FileId file;

    void SetUp() override {
        constexpr std::string_view policy =
            "fn get_download_location() { root_folder + \"/\" + album.name + \"/\" + photo.original_file_name }";
        {
            auto locked = dao.conn.lock();
            ASSERT_TRUE(locked
                            ->execute("update config set download_policy = ?1, local_storage_root = ?2", policy,
                                      photos.path().string())
                            .has_value());
        }
        add_album(1, "A");
        add_album(2, "B");
    }

    // Another member's photo, held by both albums.
    void hold_in_both(std::string_view name = "IMG_1.jpg") {
        // Both albums share one file row. These helpers leave the journal empty, as for a photo
        // that arrived from someone else, so a test can expect the Delete entry to stand alone.
        file = add_file(original);
        add_album_file(1, file, name);
        add_album_file(2, file, name);
    }

    // A copy on disk, recorded healthy.
    void store(std::string_view resolution, const fs::path& path, const Bytes& bytes) {
        // Disk and row get the same bytes, so the copy passes verification unless a test changes
        // the file afterwards.
        write(path, bytes);
        add_copy(file, resolution, path, bytes);
    }

    // Computed from the content and not from the database, so it can still be compared after the
    // file row is pruned.
    WebContentFingerprint fingerprint() const {
        return file::web_content_fingerprint(checksum::checksum_bytes(original).bytes);
    }
    // Gives the holders as one string: "1,2" while both albums have the file, "2" after the
    // deletion from album 1.
    std::string held_by() const {
        return value(dao.conn,
                     fmt::format("select group_concat(album_id) from album_files where file_id = {}", file.value));
    }
    // Builds the text expected for a copy that still has its file: file id, resolution, path,
    // status and size. An orphan's line has the word orphan where the id would be.
    std::string copy(const fs::path& path, const Bytes& bytes, std::string_view resolution = "original") const {
        return fmt::format("{}|{}|{}|healthy|{}", file.value, resolution, path.string(), bytes.size());
    }
    std::string orphan(const fs::path& path, const Bytes& bytes, std::string_view resolution = "original") const {
        return fmt::format("orphan|{}|{}|healthy|{}", resolution, path.string(), bytes.size());
    }
};

TEST_F(DeleteForEveryone, APhotoNotInTheAlbumChangesNothing) {
    hold_in_both();
    // Removes the pair but leaves the file held by album 2, so the empty answer comes from the
    // album not holding it and not from an unknown file.
    exec(dao.conn, "delete from album_files where album_id = 1");
    const auto before = snapshot(dao.conn);
    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{}));
    EXPECT_EQ(snapshot(dao.conn), before);
    EXPECT_THAT(events->take(), IsEmpty());
}

// A statement refused in the middle of the deletion undoes all of it: no
// Delete entry without its removal, no removal without its entry.
TEST_F(DeleteForEveryone, AStatementRefusedInTheMiddleUndoesTheWholeDeletion) {
    hold_in_both();
    store("original", photos / "A" / "IMG_1.jpg", original);
    using vantro_test::db::RefusedStatements;
    // The rules strike at different points, from the begin through the statements inside to the
    // commit, and each must leave the same untouched state.
    const std::vector<std::pair<std::string, RefusedStatements::Rule>> cases{
        {"journal entry", RefusedStatements::insert("journal_entries")},
        {"album file", RefusedStatements::remove("album_files")},
        {"detach", RefusedStatements::update("file_resolutions", "file_id")},
        {"begin", RefusedStatements::transaction("BEGIN")},
        {"commit", RefusedStatements::transaction("COMMIT")},
    };
    for (const auto& [name, rule] : cases) {
        SCOPED_TRACE(name);
        // Taken anew for each case, so that what one case left behind could not be blamed on the
        // next.
        const auto before = snapshot(dao.conn);
        std::expected<std::vector<fs::path>, PageError> deleted;
        {
            // The inner block ends the refusal before the checks below use the database.
            RefusedStatements refused(dao.conn, rule);
            deleted = dao.delete_for_everyone(1, file);
        }
        ASSERT_FALSE(deleted.has_value());
        EXPECT_EQ(deleted.error().kind, PageError::Kind::Database);
        EXPECT_EQ(snapshot(dao.conn), before);
        EXPECT_EQ(held_by(), "1,2");
        // Events are raised after the commit, so a deletion that was rolled back stays silent.
        EXPECT_THAT(events->take(), IsEmpty());
    }
}

TEST_F(DeleteForEveryone, APhotoAddedHereToTwoAlbumsThenDeletedFromBoth) {
    const fs::path mine = photos / "mine" / "IMG_1.jpg";
    write(mine, original);
    // Makes the file known through a copy in a folder that is neither album's place. The file row
    // comes from this call, which is why its id is read back next.
    EXPECT_TRUE(reeval_path::reeval_path(dao, mine));
    file = FileId{std::stoll(value(dao.conn, "select id from files"))};
    const command::FileMeta meta{"IMG_1.jpg", std::nullopt, std::nullopt};
    for (const AlbumId album : {1, 2}) {
        // A name before :: is looked up among namespaces and types, so this reaches the real
        // function although the fixture has a helper of the same name. As local adds, these calls
        // write journal entries of their own, and the checks below therefore look at the last
        // entry.
        ASSERT_TRUE(add_album_file::add_album_file(dao, album, file, meta, std::nullopt, db::now_utc(), true));
    }
    events->take();

    // The user's own photo is not at the album's place: it is never released.
    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{}));
    EXPECT_THAT(local_journal(dao.conn, 1).back(), GroupCommand{GroupCommand::Delete{fingerprint()}});
    EXPECT_EQ(held_by(), "2");
    EXPECT_THAT(copies(), ElementsAre(copy(mine, original)));
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(1)", "album_list_changed"));

    // No plan detaches the copy this time either. It becomes an orphan because album 2 was the
    // last holder and the file row is pruned.
    EXPECT_EQ(delete_for_everyone(dao, 2, file), (std::vector<fs::path>{}));
    EXPECT_THAT(local_journal(dao.conn, 2).back(), GroupCommand{GroupCommand::Delete{fingerprint()}});
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "0");
    // The copy lost its file; nothing was deleted from disk.
    EXPECT_THAT(copies(), ElementsAre(orphan(mine, original)));
    EXPECT_EQ(read(mine), original);
    EXPECT_THAT(events->take(), ElementsAre("album_content_changed(2)", "album_list_changed"));
}

TEST_F(DeleteForEveryone, TheAlbumsOwnCopyIsReleasedAndPlacedForTheOtherAlbum) {
    hold_in_both();
    store("original", photos / "A" / "IMG_1.jpg", original);
    events->take();

    // Album 2 has no copy at its own place yet, so the bytes read from A are written to B after
    // the deletion.
    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{photos / "A" / "IMG_1.jpg"}));
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::Delete{fingerprint()}}));
    EXPECT_EQ(held_by(), "2");
    EXPECT_THAT(copies(),
                ElementsAre(orphan(photos / "A" / "IMG_1.jpg", original), copy(photos / "B" / "IMG_1.jpg", original)));
    EXPECT_EQ(read(photos / "A" / "IMG_1.jpg"), original);  // left for the trash, not deleted
    EXPECT_EQ(read(photos / "B" / "IMG_1.jpg"), original);
    // The third event comes from placing the copy for album 2, hence after the two that the
    // deletion raises.
    EXPECT_THAT(events->take(),
                ElementsAre("album_content_changed(1)", "album_list_changed", "album_content_changed(2)"));

    // Then from the other album: the file goes.
    EXPECT_EQ(delete_for_everyone(dao, 2, file), (std::vector<fs::path>{photos / "B" / "IMG_1.jpg"}));
    EXPECT_EQ(value(dao.conn, "select count(*) from files"), "0");
    EXPECT_THAT(copies(), ElementsAre(orphan(photos / "A" / "IMG_1.jpg", original),
                                      orphan(photos / "B" / "IMG_1.jpg", original)));
}

TEST_F(DeleteForEveryone, OriginalAndFullAreReleasedInThatOrder) {
    original = vantro_test::png_file(vantro_test::quadrant_image(20, 10));
    // A second encoding of the same picture, so the two resolutions differ in bytes and in file
    // extension.
    const Bytes full = vantro_test::jpeg_file(vantro_test::quadrant_image(20, 10));
    hold_in_both("IMG_1.png");
    // Stored before the original on purpose: the answer below lists the original first, so its
    // order follows the planning and not the rows.
    store("full", photos / "A" / "IMG_1.jpeg", full);  // JPEG content of a .png name: the format's extension
    store("original", photos / "A" / "IMG_1.png", original);

    EXPECT_EQ(delete_for_everyone(dao, 1, file),
              (std::vector<fs::path>{photos / "A" / "IMG_1.png", photos / "A" / "IMG_1.jpeg"}));
    // The new copies at B come in planning order too, the original and then the full resolution.
    EXPECT_THAT(
        copies(),
        ElementsAre(orphan(photos / "A" / "IMG_1.jpeg", full, "full"), orphan(photos / "A" / "IMG_1.png", original),
                    copy(photos / "B" / "IMG_1.png", original), copy(photos / "B" / "IMG_1.jpeg", full, "full")));
}

TEST_F(DeleteForEveryone, CopiesThatAnotherAlbumAccountsForStay) {
    hold_in_both();
    // The policy's album name follows the caption, so this gives both albums the same pattern. The
    // copy matches album 2 as well and may not be released.
    exec(dao.conn, "update albums set caption = 'A' where id = 2");  // both albums place it at A/IMG_1.jpg
    store("original", photos / "A" / "IMG_1.jpg", original);
    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{}));
    EXPECT_THAT(copies(), ElementsAre(copy(photos / "A" / "IMG_1.jpg", original)));
    EXPECT_EQ(held_by(), "2");
}

TEST_F(DeleteForEveryone, OnlyCopiesUnderTheAlbumsPlaceAreReleased) {
    hold_in_both();
    const fs::path in_storage = file::app_storage_dir() / "0123456789abcdef0123456789abcdef.jpeg";
    const fs::path others = photos / "B" / "IMG_1-ab.jpg";  // a suffixed name of album 2's place
    const fs::path own = photos / "A" / "IMG_1-abcd.jpg";   // a suffixed name of album 1's place
    // One copy for each outcome of the filter: the first matches no album's place, the second
    // matches album 2's, and the third matches album 1's alone and is the one released.
    store("original", in_storage, original);
    store("original", others, original);
    store("original", own, original);

    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{own}));
    EXPECT_THAT(copies(), ElementsAre(copy(in_storage, original), copy(others, original), orphan(own, original)));
    EXPECT_FALSE(fs::exists(photos / "B" / "IMG_1.jpg"));  // album 2's place is served by its suffixed copy
}

TEST_F(DeleteForEveryone, ACopyGoneFromDiskIsNotReleased) {
    hold_in_both();
    store("original", photos / "A" / "IMG_1.jpg", original);
    // The row still says healthy, so this shows that planning goes by the disk. With no intact
    // copy there is no plan, and nothing is placed for album 2.
    fs::remove(photos / "A" / "IMG_1.jpg");
    EXPECT_EQ(delete_for_everyone(dao, 1, file), (std::vector<fs::path>{}));
    // The row is left as recorded, still linked to its file, while the deletion itself went
    // through.
    EXPECT_THAT(copies(), ElementsAre(copy(photos / "A" / "IMG_1.jpg", original)));
    EXPECT_EQ(held_by(), "2");
}

TEST_F(DeleteForEveryone, AFailedPlacingIsAnsweredAfterTheDeletionIsCommitted) {
    hold_in_both();
    store("original", photos / "A" / "IMG_1.jpg", original);
    write(photos / "B", Bytes{'x'});  // a file where album 2's folder would be

    const auto deleted = dao.delete_for_everyone(1, file);
    ASSERT_FALSE(deleted.has_value());
    // The failure comes from writing a file, so it maps to Io and not to Database.
    EXPECT_EQ(deleted.error().kind, PageError::Kind::Io);
    EXPECT_EQ(deleted.error().text,
              fmt::format("cannot write {}: Not a directory", (photos / "B" / "IMG_1.jpg").string()));
    // Placing runs after the commit, so album 1 stays without the photo, its Delete entry remains
    // and its copy is an orphan, with no new copy at B.
    EXPECT_EQ(held_by(), "2");
    EXPECT_THAT(local_journal(dao.conn, 1), ElementsAre(GroupCommand{GroupCommand::Delete{fingerprint()}}));
    EXPECT_THAT(copies(), ElementsAre(orphan(photos / "A" / "IMG_1.jpg", original)));
}

TEST_F(DeleteForEveryone, TheDaoAnswersTheReleasedLocations) {
    hold_in_both();
    store("original", photos / "A" / "IMG_1.jpg", original);
    // Same setting as the release test, but through the Dao method, which must pass the list of
    // locations on unchanged.
    EXPECT_EQ(dao.delete_for_everyone(1, file), (std::vector<fs::path>{photos / "A" / "IMG_1.jpg"}));
}

}  // namespace
}  // namespace vantro_core::db::delete_for_everyone
