// Writing visit dates into photos, and the import into albums.
#include "core/image_utils/capture_time.hpp"
#include "core/image_utils/exif.hpp"
#include "core/image_utils/image_utils.hpp"
#include "core/import_folder/import_folder.hpp"
#include "core/json/write.hpp"
#include "tests/support/hostile_images.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <variant>

namespace {

namespace fs = std::filesystem;
namespace import_folder = vantro_core::import_folder;
namespace exif = vantro_core::image_utils::exif;
using import_folder::LocalDateTime;
using import_folder::WriteDateError;
using testing::ElementsAre;
using vantro_core::image_utils::CaptureReading;
using vantro_test::Bytes;

// Missing parent folders are made first, so a test can name a deep album path at once. An existing
// file is emptied and rewritten, and the stream closes on return, so the bytes are in the file
// before the code under test opens it.
void put(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// One binary read fills a buffer of the file's size, so a comparison with the bytes put there also
// notices a changed length. A missing file makes file_size throw, which fails the test.
Bytes read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(fs::file_size(path));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// The word struct is needed because the function stat hides the type of the same name. EXPECT_EQ
// is used since the ASSERT macros return without a value and cannot stand here; after a failed
// call the caller gets the zeroed struct.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

// Tests compare files with the result of a second call, so two calls have to give the same bytes.
Bytes undated_jpeg() { return vantro_test::jpeg_file(vantro_test::quadrant_image(32, 24)); }

// The date sits in the EXIF sub-IFD and differs from the visit dates used below, so a kept date
// cannot be mistaken for a written one.
Bytes dated_jpeg() {
    vantro_test::ExifFields fields;
    fields.ifd0_exif = {vantro_test::exif_ascii(exif::kTagDateTimeOriginal, "2021:06:07 08:09:10")};
    return vantro_test::jpeg_file(vantro_test::quadrant_image(32, 24), vantro_test::build_exif(fields));
}

// EXIF with an orientation (turned 90 degrees) and a camera make, but no date.
Bytes oriented_undated_jpeg() {
    vantro_test::ExifFields fields;
    // The visit date then has to go into a block whose numbers are stored high byte first.
    fields.big_endian = true;
    // Orientation 6 swaps the sides on decoding: the stored 32 by 24 picture comes out 24 wide.
    // Both tags must still be there after a date is written.
    fields.ifd0 = {vantro_test::exif_short(exif::kTagOrientation, 6), vantro_test::exif_ascii(0x010F, "Maker")};
    return vantro_test::jpeg_file(vantro_test::quadrant_image(32, 24), vantro_test::build_exif(fields));
}

// Two seconds past noon is the time of a visit's third photo (index 2), and reads "2024:03:15
// 12:00:02" as an EXIF string.
const LocalDateTime kVisitNoonPlus2{2024, 3, 15, 12, 0, 2, 0};

// The ASCII strings of a tag of the primary image (its own IFD or its EXIF sub-IFD).
std::optional<std::string> ascii_tag(const Bytes& file, bool in_exif_ifd, std::uint16_t tag) {
    // No block, an unreadable block, a missing tag and a tag without strings give nullopt alike. A
    // comparison with an expected text then fails as a normal test failure instead of reading
    // through an empty value.
    auto block = exif::ExifBlock::find(file);
    if (!block) return std::nullopt;
    auto data = exif::parse(block->tiff());
    if (!data) return std::nullopt;
    const exif::Field* field = (in_exif_ifd ? data->primary.exif : data->primary.main).find(tag);
    if (field == nullptr) return std::nullopt;
    auto strings = exif::ascii_strings(*field);
    if (!strings || strings->empty()) return std::nullopt;
    // Returned as a string of its own, because block and data end with this function.
    return std::string((*strings)[0]);
}

// Looks at the folder's direct entries and does not descend, so it has to be given the folder that
// holds the photo. Folders and links whose name starts with the prefix count as well as files.
bool temporaries_in(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().native().starts_with(import_folder::temporary_prefix)) return true;
    }
    return false;
}

// Makes a folder refuse new entries for this process while it lives: by its
// permission bits, or, for a process that may ignore them (root), by the
// file system's immutable attribute. works() is false where neither holds.
class UnwritableFolder {
public:
    // The folder must exist already, and whatever a test wants in it has to be put there before
    // this runs. Failure is not reported here: the two flags stay false and works() tells the
    // test.
    explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
        if (::geteuid() != 0) {
            by_mode_ = ::chmod(folder_.c_str(), 0555) == 0;
        } else {
            const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                // The flags read just before are kept and one bit is added, so the folder's other
                // attributes survive the call.
                flags |= FS_IMMUTABLE_FL;
                by_attribute_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
            }
            if (fd >= 0) ::close(fd);
        }
    }
    // The lock has to be gone before the temporary folder is deleted. Locals are destroyed in
    // reverse order, so declaring this object after the TempDir is enough. The mode becomes 0755,
    // not whatever it was before.
    ~UnwritableFolder() {
        if (by_mode_) ::chmod(folder_.c_str(), 0755);
        if (by_attribute_) {
            const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_IMMUTABLE_FL;
                ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
            }
            if (fd >= 0) ::close(fd);
        }
    }
    // A copy would lift the lock at its own end, while the first object still counts on it.
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // Tries the real thing: it creates a file and judges by the result. If that succeeds the probe
    // is deleted and the answer is false, as for root on a file system without the attribute. A
    // failure counts as locked only if one of the two locking steps had worked, so a folder that
    // is simply missing does not pass.
    bool works() const {
        const fs::path probe = folder_ / "probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return by_mode_ || by_attribute_;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    fs::path folder_;
    // The two flags record which step succeeded, so the destructor undoes that one and leaves the
    // other alone.
    bool by_mode_ = false;
    bool by_attribute_ = false;
};

TEST(WriteVisitDate, WritesTheDateIntoAPhotoWithoutOneAndKeepsTheRest) {
    vantro_test::TempDir dir;
    const fs::path photo = dir / "IMG_0001.jpg";
    put(photo, oriented_undated_jpeg());
    // An uncommon mode, so the check at the end can tell a mode carried over to the new file from
    // one given by default.
    ASSERT_EQ(::chmod(photo.c_str(), 0640), 0);

    const auto written = import_folder::write_visit_date(photo, kVisitNoonPlus2);
    // The result has two layers: the outer one says whether the call failed, the inner bool
    // whether a date was written. A photo that already has a date is a success holding false.
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_TRUE(*written);

    const Bytes after = read(photo);
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(after), (CaptureReading{2024, 3, 15, 12, 0, 2, {}}));
    // The same time goes into three tags: original and digitized in the EXIF sub-IFD, and the
    // plain DateTime in the main IFD, next to the camera make.
    EXPECT_EQ(ascii_tag(after, true, exif::kTagDateTimeOriginal), "2024:03:15 12:00:02");
    EXPECT_EQ(ascii_tag(after, true, exif::kTagDateTimeDigitized), "2024:03:15 12:00:02");
    EXPECT_EQ(ascii_tag(after, false, exif::kTagDateTime), "2024:03:15 12:00:02");
    EXPECT_EQ(ascii_tag(after, false, 0x010F), "Maker");
    EXPECT_EQ(exif::orientation(after), 6u);
    const auto decoded = vantro_core::image_utils::decode_oriented(after);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, 24u) << "still the same picture, turned by its orientation";

    // The mask drops the file type bits that st_mode also carries and leaves the permission bits
    // for the comparison.
    EXPECT_EQ(stat_of(photo).st_mode & 07777, 0640u);
    EXPECT_FALSE(temporaries_in(dir.path()));
}

TEST(WriteVisitDate, APhotoWithoutAnyExifGetsABlock) {
    vantro_test::TempDir dir;
    const fs::path photo = dir / "plain.JPG";
    put(photo, undated_jpeg());
    // Differs from the mode in the test above, so a fixed mode in the writer could not satisfy
    // both.
    ASSERT_EQ(::chmod(photo.c_str(), 0604), 0);
    const auto written = import_folder::write_visit_date(photo, LocalDateTime{2019, 12, 31, 23, 59, 59, 0});
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_TRUE(*written);
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(read(photo)),
              (CaptureReading{2019, 12, 31, 23, 59, 59, {}}));
    EXPECT_EQ(stat_of(photo).st_mode & 07777, 0604u);
}

TEST(WriteVisitDate, APhotoThatHasADateIsLeftAlone) {
    vantro_test::TempDir dir;
    const fs::path photo = dir / "dated.jpg";
    const Bytes before = dated_jpeg();
    put(photo, before);
    // Access and modification time, in that order, are set far into the past. Even a rewrite with
    // the same bytes would move the modification time, so the check below shows that the file was
    // not written.
    const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, photo.c_str(), times, 0), 0);

    const auto written = import_folder::write_visit_date(photo, kVisitNoonPlus2);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    // Success with nothing written, as opposed to an error.
    EXPECT_FALSE(*written);
    EXPECT_EQ(read(photo), before);
    EXPECT_EQ(stat_of(photo).st_mtim.tv_sec, 1'000'000'000);
}

TEST(WriteVisitDate, FailuresLeaveThePhotoAsItWas) {
    vantro_test::TempDir dir;
    const Bytes text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'h', 'o', 't', 'o'};
    put(dir / "text.jpg", text);
    put(dir / "blocked.jpg", undated_jpeg());
    const Bytes jpeg = oriented_undated_jpeg();
    // Thirty bytes keep the start of a JPEG but cut off its head. This one therefore fails while
    // its EXIF is read, whereas the plain text gets as far as the writing step.
    put(dir / "truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + 30));
    fs::create_directory(dir / ".vantro-import-blocked.jpg");  // the temporary copy's name is taken by a folder
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does here. A writer that opened it that way would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    // A link to itself cannot be resolved, so the name exists in the folder while opening it
    // fails.
    fs::create_symlink("loop.jpg", dir / "loop.jpg");

    struct Case {
        std::string name;
        WriteDateError::Step step;
    };
    const Case cases[] = {
        {"missing.jpg", WriteDateError::Step::Read},
        {"pipe.jpg", WriteDateError::Step::Read},  // not read, so it cannot stall the import
        {"loop.jpg", WriteDateError::Step::Read},
        {"text.jpg", WriteDateError::Step::WriteExif},
        {"truncated.jpg", WriteDateError::Step::ReadExif},
        {"blocked.jpg", WriteDateError::Step::WriteTemporary},
    };
    // The step in the error tells how far each call got. ASSERT comes first because error() may be
    // asked only of a result without a value.
    for (const auto& c : cases) {
        const auto written = import_folder::write_visit_date(dir / c.name, kVisitNoonPlus2);
        ASSERT_FALSE(written.has_value()) << c.name;
        EXPECT_EQ(written.error().step, c.step) << c.name << ": " << written.error().text();
    }
    // error() can be called directly here, since the loop has already shown that this photo fails.
    EXPECT_EQ(import_folder::write_visit_date(dir / "pipe.jpg", kVisitNoonPlus2).error().text(),
              "cannot read the photo: not a regular file");
    EXPECT_EQ(read(dir / "text.jpg"), text);
    EXPECT_EQ(read(dir / "blocked.jpg"), undated_jpeg());
    EXPECT_TRUE(fs::is_directory(dir / ".vantro-import-blocked.jpg")) << "not ours to remove";
    // The folder's own name starts with the temporary prefix, so it has to go before the last
    // check, which would count it as a leftover.
    fs::remove(dir / ".vantro-import-blocked.jpg");
    EXPECT_FALSE(temporaries_in(dir.path()));
}

// Declared ahead because the next test needs it; the definition follows further down.
Bytes image_data_of(const Bytes& jpeg);

// Heads of more segments than any photo has, which exiv2 takes seconds to
// minutes to read, are refused and left as they are; a profile in 255
// segments, the most it can be split into, is written.
TEST(WriteVisitDate, HeadsOfMoreSegmentsThanAPhotoHasAreRefused) {
    vantro_test::TempDir dir;
    struct Case {
        std::string name;
        std::size_t segments;
        std::string refusal;  // empty: the date is written
    };
    // A JPEG stores the number of ICC parts in one byte, which makes 255 the highest count. The
    // rows stand on both sides of that limit, and the two large ones must get the same refusal.
    const std::vector<Case> cases{
        {"icc_255.jpg", 255, ""},
        {"icc_256.jpg", 256, "cannot read its EXIF data: its ICC profile is split into more than 255 segments"},
        {"icc_40000.jpg", 40000, "cannot read its EXIF data: its ICC profile is split into more than 255 segments"},
        {"icc_320000.jpg", 320000, "cannot read its EXIF data: its ICC profile is split into more than 255 segments"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes photo = vantro_test::jpeg_with_icc_segments(undated_jpeg(), c.segments);
        put(dir / c.name, photo);
        const auto written = import_folder::write_visit_date(dir / c.name, kVisitNoonPlus2);
        if (c.refusal.empty()) {
            ASSERT_TRUE(written.has_value()) << written.error().text();
            EXPECT_TRUE(*written);
            const Bytes dated = read(dir / c.name);
            EXPECT_TRUE(vantro_core::image_utils::exif_capture_datetime(dated).has_value());
            // The whole files differ, since the head now holds a date, so the comparison starts at
            // the image data.
            EXPECT_EQ(image_data_of(dated), image_data_of(photo));
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().step, WriteDateError::Step::ReadExif);
            EXPECT_EQ(written.error().text(), c.refusal);
            // A refusal must leave every byte in place.
            EXPECT_EQ(read(dir / c.name), photo);
        }
    }
    // Other segments count too: 2000 comments are more than a photo's head holds.
    Bytes comments = undated_jpeg();
    // Inserted at offset 2, right behind the two-byte start marker. FF FE opens a comment segment,
    // and its length of 3 counts the two length bytes and the letter. Each round adds 5 bytes, so
    // the 2000 segments pass the limit of 1024 in only 10,000 bytes: the number of segments is
    // what gets refused, not their size.
    for (int i = 0; i < 2000; ++i) comments.insert(comments.begin() + 2, {0xFF, 0xFE, 0x00, 0x03, 'c'});
    put(dir / "comments.jpg", comments);
    const auto written = import_folder::write_visit_date(dir / "comments.jpg", kVisitNoonPlus2);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().text(), "cannot read its EXIF data: its head holds more than 1024 segments");
    EXPECT_EQ(read(dir / "comments.jpg"), comments);
    EXPECT_FALSE(temporaries_in(dir.path()));
}

TEST(WriteVisitDate, ALeftoverTemporaryCopyIsReplaced) {
    vantro_test::TempDir dir;
    put(dir / "a.jpg", undated_jpeg());
    // Takes the name that the temporary copy of a.jpg will need, with bytes that are no photo. A
    // plain file there is replaced, unlike the folder of the failure test above, which blocks the
    // write.
    put(dir / ".vantro-import-a.jpg", Bytes{1, 2, 3});
    const auto written = import_folder::write_visit_date(dir / "a.jpg", kVisitNoonPlus2);
    ASSERT_TRUE(written.has_value()) << written.error().text();
    EXPECT_TRUE(*written);
    EXPECT_FALSE(temporaries_in(dir.path()));
    EXPECT_TRUE(vantro_core::image_utils::exif_capture_datetime(read(dir / "a.jpg")).has_value());
}

TEST(WriteVisitDate, AReadOnlyFolderFailsAndChangesNothing) {
    vantro_test::TempDir dir;
    put(dir / "locked" / "a.jpg", undated_jpeg());
    // Locked after the photo is in place, because put needs to create it there.
    UnwritableFolder locked(dir / "locked");
    if (!locked.works()) GTEST_SKIP() << "cannot make a folder unwritable for this process here";
    const auto written = import_folder::write_visit_date(dir / "locked" / "a.jpg", kVisitNoonPlus2);
    ASSERT_FALSE(written.has_value());
    // The copy is made in the photo's own folder, so it is the folder's lock that stops the write,
    // before the photo itself is touched.
    EXPECT_EQ(written.error().step, WriteDateError::Step::WriteTemporary);
    EXPECT_EQ(read(dir / "locked" / "a.jpg"), undated_jpeg());
}

// The bytes from SOS on: the image data, which writing a date leaves alone.
Bytes image_data_of(const Bytes& jpeg) {
    // Begins behind the start marker and takes the first FF DA pair as SOS, comparing bytes
    // without walking the segments. Testing at + 1 keeps the pair inside the data, and input of
    // fewer than four bytes skips the loop.
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at) {
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA) return Bytes(jpeg.begin() + static_cast<long>(at), jpeg.end());
    }
    // Without the marker there is no image data to return.
    return {};
}

TEST(DatedCopies, PhotosChangeOnlyAtCommitAndCopiesNotCommittedAreRemoved) {
    vantro_test::TempDir dir;
    const Bytes oriented = oriented_undated_jpeg();
    const Bytes plain = undated_jpeg();
    put(dir / "a.jpg", oriented);
    put(dir / "b.jpg", plain);
    put(dir / "dated.jpg", dated_jpeg());
    {
        // The inner scope ends this object without a commit, so its destructor has run when the
        // two checks after the scope look at the folder.
        import_folder::DatedCopies copies;
        // add returns a result that may be an error, and comparing it with true holds only for a
        // value that is true. True means a dated copy is waiting, false that the photo already had
        // a date.
        EXPECT_EQ(copies.add(dir / "a.jpg", kVisitNoonPlus2), true);
        EXPECT_EQ(copies.add(dir / "dated.jpg", kVisitNoonPlus2), false);
        // The photo that already had a date adds no copy, so one of the two calls counts.
        EXPECT_EQ(copies.size(), 1u);
        EXPECT_EQ(read(dir / "a.jpg"), oriented) << "unchanged until commit";
    }
    EXPECT_EQ(read(dir / "a.jpg"), oriented);
    EXPECT_FALSE(temporaries_in(dir.path())) << "the copy not committed is gone";

    import_folder::DatedCopies copies;
    // Works for the same photo a second time because the first object has removed its copy and
    // freed the name.
    ASSERT_EQ(copies.add(dir / "a.jpg", kVisitNoonPlus2), true);
    ASSERT_EQ(copies.add(dir / "b.jpg", LocalDateTime{2019, 12, 31, 23, 59, 59, 0}), true);
    const auto committed = copies.commit();
    // Both copies give a result of their own, so one failed photo can be told from another. The
    // size is asserted before the results are read by index.
    ASSERT_EQ(committed.size(), 2u);
    EXPECT_TRUE(committed[0].has_value() && committed[1].has_value());
    EXPECT_EQ(copies.size(), 0u);
    EXPECT_FALSE(temporaries_in(dir.path()));
    const Bytes a = read(dir / "a.jpg");
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(a), (CaptureReading{2024, 3, 15, 12, 0, 2, {}}));
    EXPECT_EQ(exif::orientation(a), 6u);
    EXPECT_EQ(image_data_of(a), image_data_of(oriented)) << "the image data copied as it was";
    const Bytes b = read(dir / "b.jpg");
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(b), (CaptureReading{2019, 12, 31, 23, 59, 59, {}}));
    EXPECT_EQ(image_data_of(b), image_data_of(plain));
    // The first commit emptied the list, so another one has nothing to do and replaces nothing.
    EXPECT_TRUE(copies.commit().empty());
}

// Stands in for the database: albums by caption, with every call recorded.
class FakeDatabase : public import_folder::ImportDatabase {
public:
    // Both the answer of list_albums and the place where create_album adds. An import run again on
    // the same object therefore finds the albums made by the first.
    std::vector<Album> albums;
    // The pairs are kept in call order, so tests can check the order of the work as well as its
    // results.
    std::vector<std::pair<std::string, std::int64_t>> created;
    std::vector<std::pair<vantro_core::AlbumId, fs::path>> pending;
    int list_calls = 0;

    std::set<fs::path> refused;                      // queueing these answers false
    std::optional<fs::path> failing;                 // queueing this one fails
    std::optional<std::string> failing_album;        // creating this caption fails

    std::expected<std::vector<Album>, import_folder::DatabaseFailure> list_albums() override {
        ++list_calls;
        return albums;
    }
    std::expected<vantro_core::AlbumId, import_folder::DatabaseFailure> create_album(
        const std::string& caption, std::int64_t organisation_id) override {
        // Checked before anything is recorded, so created holds successes only. While
        // failing_album is unset the comparison is false and no caption fails.
        if (caption == failing_album) return std::unexpected(import_folder::DatabaseFailure{"disk I/O error"});
        created.emplace_back(caption, organisation_id);
        // Taken after the entry is added, so the first album created gets 101, the second 102.
        // That keeps them apart from the small ids that a test lists itself.
        const vantro_core::AlbumId id = 100 + static_cast<vantro_core::AlbumId>(created.size());
        albums.push_back(Album{id, caption});
        return id;
    }
    std::expected<bool, import_folder::DatabaseFailure> add_pending_file(vantro_core::AlbumId album,
                                                                         const fs::path& path) override {
        // This answer is an error and ends the import. The false of the next check is a refusal:
        // it costs one photo, and the import goes on.
        if (path == failing) return std::unexpected(import_folder::DatabaseFailure{"database or disk is full"});
        if (refused.contains(path)) return false;
        pending.emplace_back(album, path);
        return true;
    }
};

TEST(Import, CreatesMissingAlbumsWritesDatesAndQueuesEveryPhoto) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path north1 = root / "2024/A/Site North/2024-03-15/IMG_0001.jpg";
    const fs::path north2 = root / "2024/A/Site North/2024-03-15/IMG_0002.jpg";
    const fs::path north3 = root / "2024/A/Site North/2024-03-16/IMG_0003.jpg";
    // The quotes in the name make the test cover escaping, both in the log line and in the JSON
    // text.
    const fs::path broken = root / "2024/A/Site North/2024-03-16/broken \"1\".jpg";
    const fs::path quay = root / "2024/B/Quay/20240401/q.jpg";
    put(north1, undated_jpeg());
    put(north2, dated_jpeg());
    put(north3, oriented_undated_jpeg());
    // A single byte is no JPEG, so writing the date fails and the photo is not queued.
    put(broken, Bytes{'x'});
    put(quay, undated_jpeg());
    // "Kick-off" holds no date, so this photo is counted as unmatched and takes no part in the
    // progress calls.
    put(root / "2024/B/Quay/Kick-off/u.jpg", undated_jpeg());

    FakeDatabase db;
    // Two albums share a caption, and the later one is used. "Site north" differs from the folder
    // name in one letter's case, which is enough for no match, so "Site North" is created as 101.
    db.albums = {{7, "Quay"}, {8, "Quay"}, {9, "Site north"}};
    std::vector<std::uint64_t> progress;
    vantro_test::LogCapture logs;
    // The 3 is the organisation id handed on to create_album. The callback gets a running count of
    // photos handled, failed ones included.
    const auto result =
        import_folder::import(db, root, 3, [&](std::uint64_t handled) { progress.push_back(handled); });
    ASSERT_TRUE(result.has_value()) << import_folder::text(result.error());

    EXPECT_THAT(db.created, ElementsAre(std::make_pair(std::string("Site North"), std::int64_t{3})));
    // Worksites come in order of their names, so Quay precedes Site North although its folder lies
    // under B. Within a worksite the photos follow their paths.
    EXPECT_THAT(db.pending, ElementsAre(std::make_pair(vantro_core::AlbumId{8}, quay),  // the last "Quay" listed
                                        std::make_pair(vantro_core::AlbumId{101}, north1),
                                        std::make_pair(vantro_core::AlbumId{101}, north2),
                                        std::make_pair(vantro_core::AlbumId{101}, north3)));
    EXPECT_EQ(result->albums_created, 1u);
    EXPECT_EQ(result->files_queued, 4u);
    // Three of the four queued photos: north2 had a date already. With the broken one that makes
    // five photos handled, as the progress values show.
    EXPECT_EQ(result->dates_written, 3u);
    EXPECT_THAT(result->failed, ElementsAre(broken));
    EXPECT_EQ(result->unmatched, 1u);
    EXPECT_THAT(progress, ElementsAre(1, 2, 3, 4, 5));

    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(read(north1)),
              (CaptureReading{2024, 3, 15, 12, 0, 0, {}}));
    // The second photo of its visit would get 12:00:01, but its own date from 2021 stays.
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(read(north2)),
              (CaptureReading{2021, 6, 7, 8, 9, 10, {}}));
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(read(north3)),
              (CaptureReading{2024, 3, 16, 12, 0, 0, {}}));  // the broken photo sorts after it
    EXPECT_EQ(vantro_core::image_utils::exif_capture_datetime(read(quay)),
              (CaptureReading{2024, 4, 1, 12, 0, 0, {}}));

    const auto warnings = logs.messages(import_folder::log_target);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string quoted_path = "\"" + (root / "2024/A/Site North/2024-03-16/broken \\\"1\\\".jpg").string() + "\"";
    // rfind with position 0 can match at the very start only, which makes this a prefix test. The
    // end of the message, behind the last colon, is left unchecked.
    EXPECT_EQ(warnings[0].rfind("Skipping " + quoted_path + ": capture date not written: cannot write EXIF data: ", 0),
              0u)
        << warnings[0];

    std::string failed_text;
    // The expected path goes through the same escaping as the real output, since the temporary
    // folder's name changes from run to run.
    vantro_core::json::append_string(failed_text, broken.string());
    EXPECT_EQ(vantro_core::json::to_text(result->to_json()),
              R"({"albumsCreated":1,"filesQueued":4,"datesWritten":3,"failed":[)" + failed_text +
                  R"(],"unmatched":1})");

    // Again: the albums are found by caption, the photos carry their dates now.
    db.pending.clear();
    // A null callback is accepted and means that no progress is reported. The broken photo is
    // still there and fails again, so four are queued as before.
    const auto again = import_folder::import(db, root, 3, nullptr);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->albums_created, 0u);
    EXPECT_EQ(again->files_queued, 4u);
    EXPECT_EQ(again->dates_written, 0u);
    EXPECT_EQ(db.pending.size(), 4u);
}

TEST(Import, AReadOnlyVisitFolderFailsItsPhotosAndTheRestIsImported) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path open_photo = root / "2024/A/Site/2024-03-15/a.jpg";
    const fs::path locked_dated = root / "2024/A/Site/2024-03-16/dated.jpg";
    const fs::path locked_photo = root / "2024/A/Site/2024-03-16/b.jpg";
    put(open_photo, undated_jpeg());
    put(locked_photo, undated_jpeg());
    put(locked_dated, dated_jpeg());
    // Both photos of that visit are in place by now; the lock covers the two of them.
    UnwritableFolder locked(locked_photo.parent_path());
    if (!locked.works()) GTEST_SKIP() << "cannot make a folder unwritable for this process here";

    FakeDatabase db;
    const auto result = import_folder::import(db, root, 3, nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_THAT(result->failed, ElementsAre(locked_photo));
    EXPECT_EQ(result->files_queued, 2u) << "a dated photo needs no writing, so its folder's lock does not matter";
    // The one date written is that of the photo in the open folder.
    EXPECT_EQ(result->dates_written, 1u);
    EXPECT_EQ(db.pending.size(), 2u);
    EXPECT_EQ(read(locked_photo), undated_jpeg());
}

TEST(Import, ALinkLoopEndsWithTheLoopingPhotoFailed) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path visit = root / "2024/A/Site/2024-03-15";
    put(visit / "a.jpg", undated_jpeg());
    // Following this link without a memory of the folders already walked would lead through root,
    // visit and link again without end.
    fs::create_directory_symlink(root, visit / "back-to-root");
    // The scan goes by the name and takes the link for a photo. It fails later, when it is opened
    // for its date.
    fs::create_symlink("loop.jpg", visit / "loop.jpg");

    FakeDatabase db;
    const auto result = import_folder::import(db, root, 3, nullptr);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->files_queued, 1u);
    EXPECT_THAT(result->failed, ElementsAre(visit / "loop.jpg"));
}

TEST(Import, APhotoReachedAgainThroughALinkIsReadAfterItsDateIsWritten) {
    vantro_test::TempDir dir;
    const fs::path visit = dir / "root/2024/A/Site/2024-03-15";
    put(visit / "a.jpg", undated_jpeg());
    // The target is relative to the link's own folder, so both names lead to the same file.
    fs::create_symlink("a.jpg", visit / "b.jpg");

    FakeDatabase db;
    const auto result = import_folder::import(db, dir / "root", 3, nullptr);
    ASSERT_TRUE(result.has_value());
    // Both paths are queued, although they share one file: photos are told apart by path.
    EXPECT_EQ(result->files_queued, 2u);
    // This works because a's dated copy has replaced the photo before b.jpg is read. If both were
    // read first, both would look undated and the count would be 2.
    EXPECT_EQ(result->dates_written, 1u) << "b.jpg is a's photo, dated by then";
    // The link must not have been replaced by a file of its own.
    EXPECT_TRUE(fs::is_symlink(visit / "b.jpg"));
    EXPECT_FALSE(temporaries_in(visit));
}

TEST(Import, AScanErrorChangesNothing) {
    vantro_test::TempDir dir;
    FakeDatabase db;
    std::vector<std::uint64_t> progress;
    const auto result =
        import_folder::import(db, dir / "missing", 3, [&](std::uint64_t handled) { progress.push_back(handled); });
    ASSERT_FALSE(result.has_value());
    // The error is either a failed walk or a database failure, so the kind is asserted before its
    // fields are read.
    ASSERT_TRUE(std::holds_alternative<import_folder::WalkError>(result.error()));
    EXPECT_EQ(std::get<import_folder::WalkError>(result.error()).code, std::errc::no_such_file_or_directory);
    // The scan comes before the first database call, so a bad folder costs not even a listing.
    EXPECT_EQ(db.list_calls, 0);
    EXPECT_TRUE(db.created.empty());
    EXPECT_TRUE(progress.empty());
}

TEST(Import, APhotoTheDatabaseRefusesIsFailedNotQueued) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path kept = root / "2024/A/Site/2024-03-15/a.jpg";
    const fs::path refused = root / "2024/A/Site/2024-03-15/b.jpg";
    put(kept, undated_jpeg());
    put(refused, undated_jpeg());

    FakeDatabase db;
    db.refused = {refused};
    std::vector<std::uint64_t> progress;
    vantro_test::LogCapture logs;
    const auto result =
        import_folder::import(db, root, 3, [&](std::uint64_t handled) { progress.push_back(handled); });
    ASSERT_TRUE(result.has_value()) << import_folder::text(result.error());
    EXPECT_EQ(result->files_queued, 1u);
    EXPECT_THAT(result->failed, ElementsAre(refused));
    // Dates are written before the photos are queued, so the refused photo has its date in the
    // file all the same.
    EXPECT_EQ(result->dates_written, 2u);
    EXPECT_THAT(progress, ElementsAre(1, 2));
    // The last progress value equals queued plus failed, so a caller can use it as the number of
    // photos handled.
    EXPECT_EQ(progress.back(), result->files_queued + result->failed.size());
    EXPECT_THAT(logs.messages(import_folder::log_target),
                ElementsAre("Skipping \"" + refused.string() + "\": not queued"));
}

TEST(Import, TheFirstDatabaseFailureEndsTheImportWithItsText) {
    vantro_test::TempDir dir;
    const fs::path root = dir / "root";
    const fs::path first = root / "2024/A/North/2024-03-15/a.jpg";
    const fs::path second = root / "2024/A/North/2024-03-15/b.jpg";
    put(first, undated_jpeg());
    put(second, undated_jpeg());
    put(root / "2024/A/South/2024-03-15/c.jpg", undated_jpeg());

    {
        FakeDatabase db;
        // The first photo is queued normally and the second fails, which shows what an import
        // broken off halfway leaves behind.
        db.failing = second;
        std::vector<std::uint64_t> progress;
        const auto result =
            import_folder::import(db, root, 3, [&](std::uint64_t handled) { progress.push_back(handled); });
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(import_folder::text(result.error()), "database or disk is full");
        // What was queued before the failure stays queued. The failing photo is not reported as
        // progress either, so the count ends at 1.
        EXPECT_THAT(db.pending, ElementsAre(std::make_pair(vantro_core::AlbumId{101}, first)));
        EXPECT_THAT(progress, ElementsAre(1));
    }
    {
        FakeDatabase db;
        // Albums are created when their worksite is reached, not all at the start: North gets its
        // album and both photos before South is tried.
        db.failing_album = "South";
        const auto result = import_folder::import(db, root, 3, nullptr);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(import_folder::text(result.error()), "disk I/O error");
        EXPECT_EQ(db.pending.size(), 2u) << "North was imported before South's album failed";
    }
}

}  // namespace
