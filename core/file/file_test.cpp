/*
 * Runs the storage folder, verified read and fingerprint functions against real temporary folders
 * and the real process environment. The storage tests point XDG_DATA_HOME at a folder of their
 * own, let the code derive its paths from that, then check names, modes and log lines on disk. The
 * verified read tests change a file behind the code's back to tell bytes read from disk from bytes
 * remembered in a scope. Environment and umask are shared by the whole process, so scoped objects
 * hold the changes made to them.
 */
#include "core/crypto/checksum_hasher.hpp"
#include "core/file/app_storage.hpp"
#include "core/file/fingerprint.hpp"
#include "core/file/read_verified.hpp"
#include "tests/support/image_fixtures.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_umask.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

namespace file = vantro_core::file;
namespace fs = std::filesystem;
using vantro_core::FileResolutionStatus;
using vantro_test::Bytes;

// Sets (or, with nullptr, unsets) an environment variable for the life of the
// object and restores it after.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before setenv or unsetenv runs, because the pointer from getenv
        // may not stay valid after either.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects for one name may nest: locals are destroyed in reverse order, so the inner one puts
    // back the outer one's value before the outer one restores the original.
    ~ScopedEnv() {
        if (saved_) {
            setenv(name_.c_str(), saved_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    // Empty means the variable was unset, which is kept apart from a variable set to an empty
    // string.
    std::optional<std::string> saved_;
};

// True when `name` is 32 lower-case hexadecimal digits followed by `suffix`.
bool is_random_name(const fs::path& path, std::string_view suffix) {
    const std::string name = path.filename().string();
    // The exact length is checked first, which also keeps begin() + 32 within the string below.
    // With ".jpeg" the name must have 37 characters; with an empty suffix it must have 32 and no
    // dot.
    if (name.size() != 32 + suffix.size() || !name.ends_with(suffix)) return false;
    return std::all_of(name.begin(), name.begin() + 32,
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void write_file(const fs::path& path, const Bytes& bytes) {
    // An existing file is truncated, so a second call replaces the content. The stream closes on
    // return, and the bytes are then there for the read that follows.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Each block sets both variables, so the result does not depend on the environment the tests are
// started in. The relative XDG_DATA_HOME is passed over in favour of HOME, not joined to the
// current folder.
TEST(AppStorage, FolderFollowsXdgThenHomeThenTemp) {
    {
        ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(file::app_storage_dir(), fs::path("/data/home/vantro/app_storage"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", "relative/is/ignored");
        ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(file::app_storage_dir(), fs::path("/home/someone/.local/share/vantro/app_storage"));
    }
    {
        ScopedEnv xdg("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ(file::app_storage_dir(), fs::temp_directory_path() / "vantro" / "app_storage");
    }
}

TEST(AppStorage, InsideOrOutside) {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    // The second value is the expected "outside". The near misses are a longer and a shorter last
    // component, another letter case, and the same components without the leading slash; the empty
    // path counts as outside too.
    const std::vector<std::pair<std::string, bool>> cases{
        {"/data/home/vantro/app_storage", false},
        {"/data/home/vantro/app_storage/", false},
        {"/data/home/vantro/app_storage/ab.jpeg", false},
        {"/data/home/vantro/app_storage/drag_out/x/y.png", false},
        {"/data/home/vantro/app_storage2/ab.jpeg", true},
        {"/data/home/vantro/app_storag", true},
        {"/data/home/vantro", true},
        {"/data/home/vantro/App_Storage/ab.jpeg", true},
        {"/home/someone/Pictures/a.jpg", true},
        {"data/home/vantro/app_storage/ab.jpeg", true},
        {"", true},
    };
    for (const auto& [path, outside] : cases) EXPECT_EQ(file::is_outside_app_storage(path), outside) << path;
}

// Only the folder may appear on disk, and the extension must come from the bytes, since no file
// name is passed in.
TEST(AppStorage, NewPathsAreFreshAndNamedByContent) {
    vantro_test::TempDir dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.path().c_str());
    const fs::path storage = dir / "vantro" / "app_storage";

    const Bytes jpeg = vantro_test::jpeg_file(vantro_test::quadrant_image(8, 8));
    const fs::path photo = file::new_app_storage_path(jpeg);
    EXPECT_EQ(photo.parent_path(), storage);
    EXPECT_TRUE(is_random_name(photo, ".jpeg")) << photo.filename();
    EXPECT_FALSE(fs::exists(photo)) << "the file itself is not created";
    struct stat info {};
    ASSERT_EQ(::stat(storage.c_str(), &info), 0);
    // No umask is fixed here: 0700 has no group or other bits, so a usual umask such as 022 or 077
    // takes nothing from it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Plain text is no known image format, so the name ends after the 32 digits.
    const fs::path other = file::new_app_storage_path(Bytes{'t', 'e', 'x', 't'});
    EXPECT_TRUE(is_random_name(other, "")) << other.filename();
    EXPECT_TRUE(is_random_name(file::new_app_storage_path(vantro_test::png_file(vantro_test::quadrant_image(2, 2))),
                               ".png"));
    // The same bytes give another name, so the name is not derived from the content.
    EXPECT_NE(file::new_app_storage_path(jpeg), photo);
}

// Follows links, so for a linked folder it gives the target's mode. The mask 07777 keeps the
// set-id and sticky bits in the comparison. The check is EXPECT because ASSERT cannot be used in a
// function that returns a value.
mode_t folder_mode(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Folders of an earlier run (or made by hand) under the usual umask are open
// to every local user: the program's own ones are closed, the data folder
// above them is the user's and keeps its mode.
TEST(AppStorage, OwnFoldersThatExistWithWiderBitsAreMadePrivate) {
    vantro_test::ScopedUmask umask(022);
    vantro_test::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directories(data / "vantro" / "app_storage");
    // The modes are set outright, so all three folders start at 0755 and any difference afterwards
    // comes from the call under test.
    for (const fs::path& folder : {data, data / "vantro", data / "vantro" / "app_storage"}) {
        fs::permissions(folder, fs::perms(0755));
    }
    ScopedEnv xdg("XDG_DATA_HOME", data.c_str());

    // One call meets both situations: "vantro" and "app_storage" exist and go from 0755 to 0700,
    // while "drag_out" is missing and is created with 0700.
    EXPECT_EQ(file::create_private_folders(file::app_storage_dir() / "drag_out"), std::error_code());
    EXPECT_EQ(folder_mode(data), 0755u);
    EXPECT_EQ(folder_mode(data / "vantro"), 0700u);
    EXPECT_EQ(folder_mode(data / "vantro" / "app_storage"), 0700u);
    EXPECT_EQ(folder_mode(data / "vantro" / "app_storage" / "drag_out"), 0700u);

    // A parent opened again later is closed by the next request for a name, even though every
    // folder already exists by then.
    fs::permissions(data / "vantro", fs::perms(0750));
    (void)file::new_app_storage_path(Bytes{1});
    EXPECT_EQ(folder_mode(data / "vantro"), 0700u);
    EXPECT_EQ(folder_mode(data), 0755u);
}

TEST(AppStorage, MissingParentsAreCreatedPrivateAndLinksAreNotFollowed) {
    vantro_test::ScopedUmask umask(022);
    vantro_test::TempDir dir;
    // The temporary path lives until the end of this statement, which is enough because setenv
    // copies the value.
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "a" / "b").c_str());
    ASSERT_EQ(file::create_private_folders(file::app_storage_dir()), std::error_code());
    // "a" and "b" lie above the program's own folders, yet they come out 0700 because the call
    // created them; the previous test shows that an existing one keeps its mode.
    for (const fs::path& folder : {dir / "a", dir / "a" / "b", dir / "a" / "b" / "vantro", file::app_storage_dir()}) {
        EXPECT_EQ(folder_mode(folder), 0700u) << folder;
    }

    // A linked program folder: the link's target is not the program's to change.
    fs::create_directory(dir / "elsewhere");
    fs::permissions(dir / "elsewhere", fs::perms(0755));
    // Overrides the value set by `xdg` for the rest of the test, so app_storage_dir() gives
    // another folder from here on.
    ScopedEnv linked("XDG_DATA_HOME", (dir / "linked").c_str());
    fs::create_directory(dir / "linked");
    fs::create_directory_symlink(dir / "elsewhere", dir / "linked" / "vantro");
    EXPECT_EQ(file::create_private_folders(file::app_storage_dir()), std::error_code());
    // The folder is reached through the link and app_storage is created inside the target, but the
    // target keeps its 0755.
    EXPECT_EQ(folder_mode(dir / "elsewhere"), 0755u);
    EXPECT_TRUE(fs::is_directory(dir / "elsewhere" / "app_storage"));
}

// A regular file stands where the data folder should be, so no folder can be made below it,
// whatever the user's permissions. The path still comes back, and the failure shows only in the
// log.
TEST(AppStorage, FolderThatCannotBeCreatedIsLogged) {
    vantro_test::TempDir dir;
    write_file(dir / "plain-file", Bytes{1});
    const fs::path base = dir / "plain-file";
    ScopedEnv xdg("XDG_DATA_HOME", base.c_str());
    vantro_test::LogCapture logs;
    const fs::path path = file::new_app_storage_path(Bytes{1, 2, 3});
    EXPECT_EQ(path.parent_path(), base / "vantro" / "app_storage");
    const auto lines = logs.lines();
    // ASSERT stops the test here when the count differs, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, vantro_core::log::Level::Error);
    EXPECT_EQ(lines[0].target, "vantro_core::file");
    // rfind with position 0 finds the text only at the very start, so this tests a prefix and
    // leaves the system's own message after the colon open.
    EXPECT_EQ(lines[0].message.rfind("Failed to create vantro app storage directory " +
                                         (base / "vantro" / "app_storage").string() + ": ",
                                     0),
              0u)
        << lines[0].message;
}

TEST(ReadVerified, MatchingMissingAndChanged) {
    vantro_test::TempDir dir;
    const Bytes content{1, 2, 3, 4, 5};
    write_file(dir / "copy", content);
    write_file(dir / "empty", {});
    const auto expected = vantro_core::checksum::checksum_bytes(content);

    EXPECT_EQ(file::read_verified(dir / "copy", expected), content);
    // An empty file is valid content with a checksum of its own, not a missing file.
    EXPECT_EQ(file::read_verified(dir / "empty", vantro_core::checksum::checksum_bytes({})), Bytes{});
    EXPECT_EQ(file::read_verified(dir / "missing", expected).error(), FileResolutionStatus::FileMissing);
    // A folder at the path is reported as a missing file, not as a checksum mismatch.
    EXPECT_EQ(file::read_verified(dir.path(), expected).error(), FileResolutionStatus::FileMissing);
    Bytes changed = content;
    // The length stays at five bytes, so only the checksum can reveal the change.
    changed[2] = 9;
    write_file(dir / "copy", changed);
    EXPECT_EQ(file::read_verified(dir / "copy", expected).error(), FileResolutionStatus::BadChecksum);
}

// The file alternates between `content` and `changed` while `expected` stays the checksum of
// `content`, so each result shows whether the disk or the scope's memory answered.
TEST(ReadVerified, AScopeReadsAFileOnceAndOutsideOneEveryReadChecks) {
    vantro_test::TempDir dir;
    const Bytes content{1, 2, 3, 4};
    Bytes changed = content;
    changed[0] = 9;
    const auto expected = vantro_core::checksum::checksum_bytes(content);

    // Outside a scope a changed file is seen at once.
    write_file(dir / "copy", content);
    EXPECT_EQ(file::read_verified(dir / "copy", expected), content);
    write_file(dir / "copy", changed);
    EXPECT_EQ(file::read_verified(dir / "copy", expected).error(), FileResolutionStatus::BadChecksum);

    write_file(dir / "copy", content);
    {
        const file::VerifiedReadScope outer;
        EXPECT_EQ(file::read_verified(dir / "copy", expected), content);
        // From here the disk no longer matches `expected`, so a read that still succeeds with it
        // must come from what the outer scope remembered.
        write_file(dir / "copy", changed);
        {
            const file::VerifiedReadScope inner;
            // The content verified in the scope, never unverified bytes.
            EXPECT_EQ(file::read_verified(dir / "copy", expected), content);
        }
        EXPECT_EQ(file::read_verified(dir / "copy", expected), content) << "the inner scope ended nothing";
        // Another checksum or another path is read from disk.
        EXPECT_EQ(file::read_verified(dir / "copy", vantro_core::checksum::checksum_bytes(changed)), changed);
        // The checksum is one the scope already knows, but the path is new: remembered bytes are
        // found by path and checksum together.
        EXPECT_EQ(file::read_verified(dir / "other", expected).error(), FileResolutionStatus::FileMissing);

        // Remembered bytes count as read.
        const Bytes written{7, 7};
        const auto written_sum = vantro_core::checksum::checksum_bytes(written);
        // No file named "written" is ever created, so the read below can succeed only from memory,
        // and it fails as missing once the scope has ended.
        file::remember_verified(dir / "written", written_sum, std::span<const std::uint8_t>(written));
        EXPECT_EQ(file::read_verified(dir / "written", written_sum), written);
    }
    // The end of the outer scope drops what was remembered, and the changed bytes on disk are
    // checked again.
    EXPECT_EQ(file::read_verified(dir / "copy", expected).error(), FileResolutionStatus::BadChecksum);
    EXPECT_EQ(file::read_verified(dir / "written", vantro_core::checksum::checksum_bytes(Bytes{7, 7})).error(),
              FileResolutionStatus::FileMissing);
    // Outside a scope nothing is remembered.
    file::remember_verified(dir / "written", expected, std::span<const std::uint8_t>(content));
    EXPECT_EQ(file::read_verified(dir / "written", expected).error(), FileResolutionStatus::FileMissing);
}

// The shared read hands out the kept bytes themselves: inside a scope a read
// back is the very buffer read or remembered first, never a copy; outside
// one every read checks the file again.
TEST(ReadVerified, TheSharedReadGivesTheKeptBytesWithoutACopy) {
    vantro_test::TempDir dir;
    const Bytes content{1, 2, 3, 4};
    const auto expected = vantro_core::checksum::checksum_bytes(content);
    write_file(dir / "copy", content);
    {
        const file::VerifiedReadScope scope;
        const auto first = file::read_verified_shared(dir / "copy", expected);
        ASSERT_TRUE(first.has_value());
        // The first star opens the expected and the second the shared pointer it holds.
        EXPECT_EQ(**first, content);
        write_file(dir / "copy", Bytes{9});
        const auto again = file::read_verified_shared(dir / "copy", expected);
        ASSERT_TRUE(again.has_value());
        // Compares addresses, not content: an equal copy would fail here.
        EXPECT_EQ(again->get(), first->get());
        // The copying read draws on the same remembered bytes, since the disk now holds only the
        // byte 9.
        EXPECT_EQ(file::read_verified(dir / "copy", expected), content);

        const auto written = std::make_shared<const Bytes>(Bytes{7, 7});
        const auto written_sum = vantro_core::checksum::checksum_bytes(*written);
        file::remember_verified(dir / "written", written_sum, written);
        const auto remembered = file::read_verified_shared(dir / "written", written_sum);
        ASSERT_TRUE(remembered.has_value());
        // The caller's own buffer comes back, so remembering a shared pointer makes no copy
        // either.
        EXPECT_EQ(remembered->get(), written.get());
    }
    EXPECT_EQ(file::read_verified_shared(dir / "copy", expected).error(), FileResolutionStatus::BadChecksum);
    EXPECT_EQ(file::read_verified_shared(dir / "missing", expected).error(), FileResolutionStatus::FileMissing);
}

TEST(Fingerprint, FirstHalfOfSha256OfTheKey) {
    std::array<std::uint8_t, 32> key{};
    // SHA-256 of 32 zero bytes: 66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925.
    const auto fingerprint = file::web_content_fingerprint(key);
    // The first 16 digest bytes are printed in order as 32 digits, grouped 8-4-4-4-12; the second
    // half of the digest does not appear.
    EXPECT_EQ(fingerprint.to_string(), "66687aad-f862-bd77-6c8f-c18b8e9f8e20");
    EXPECT_EQ(fingerprint.debug_text(), "WebContentFingerprint(66687aad-f862-bd77-6c8f-c18b8e9f8e20)");
    // A change in the key's last byte alone must show, so the whole key has to enter the hash.
    key[31] = 1;
    EXPECT_NE(file::web_content_fingerprint(key), fingerprint);
}

}  // namespace
