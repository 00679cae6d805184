#include "core/file/lock_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

namespace vantro_core::file {
namespace {

using Kind = LockError::Kind;

// The kind of a take in a child process: 0 taken, 1 held elsewhere, 2 failed.
int take_in_a_child(const std::filesystem::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        auto taken = LockFile::take(path);
        ::_exit(taken ? 0 : taken.error().kind == Kind::HeldElsewhere ? 1 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LockFile, OneHolderAtATimeUntilItLetsGoOrEnds) {
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    std::optional<LockFile> held;
    {
        auto taken = LockFile::take(path);
        ASSERT_TRUE(taken.has_value()) << taken.error().text;
        held.emplace(std::move(*taken));
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Another process, and another take in this one, are kept out.
    EXPECT_EQ(take_in_a_child(path), 1);
    EXPECT_EQ(LockFile::take(path).error().kind, Kind::HeldElsewhere);
    // A move keeps the lock.
    LockFile moved = std::move(*held);
    held.reset();
    EXPECT_EQ(take_in_a_child(path), 1);

    // Let go, the file stays and is taken again.
    { LockFile gone = std::move(moved); }
    EXPECT_EQ(take_in_a_child(path), 0);
    EXPECT_TRUE(LockFile::take(path).has_value());

    // A holder killed outright leaves no lock behind.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        auto taken = LockFile::take(path);
        const char byte = taken ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'y');
    EXPECT_EQ(LockFile::take(path).error().kind, Kind::HeldElsewhere);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(LockFile::take(path).has_value());
}

// A second name for the database (a symbolic link to it or to its folder, a
// hard link) must not start a second program on it: SQLite would keep a
// second write-ahead log beside the other name.
TEST(LockFile, EveryNameOfTheFileMeetsTheOneLock) {
    vantro_test::TempDir dir;
    std::filesystem::create_directories(dir / "profile");
    const auto file = dir / "profile" / "vantro.db";
    ASSERT_TRUE(LockFile::take(file).has_value());
    std::filesystem::create_symlink(file, dir / "symlink.db");
    std::filesystem::create_hard_link(file, dir / "hardlink.db");
    std::filesystem::create_directory_symlink(dir / "profile", dir / "folder");
    const std::filesystem::path names[] = {dir / "symlink.db", dir / "hardlink.db", dir / "folder" / "vantro.db",
                                           dir / "profile" / ".." / "profile" / "vantro.db"};
    for (const auto& name : names) {
        SCOPED_TRACE(name.string());
        {
            auto held = LockFile::take(file);
            ASSERT_TRUE(held.has_value()) << held.error().text;
            EXPECT_EQ(LockFile::take(name).error().kind, Kind::HeldElsewhere);
            EXPECT_EQ(take_in_a_child(name), 1);
        }
        {
            auto held = LockFile::take(name);
            ASSERT_TRUE(held.has_value()) << held.error().text;
            EXPECT_EQ(LockFile::take(file).error().kind, Kind::HeldElsewhere);
            EXPECT_EQ(take_in_a_child(file), 1);
        }
    }
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// The lock is on the database file itself: SQLite, in this process and in
// another, reads and writes it as before.
TEST(LockFile, LeavesTheDatabasesOwnLockingAlone) {
    vantro_test::TempDir dir;
    const auto file = dir / "vantro.db";
    auto held = LockFile::take(file);
    ASSERT_TRUE(held.has_value()) << held.error().text;

    const auto run = [&](const char* sql) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open(file.c_str(), &db);
        if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc;
    };
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(run("pragma journal_mode = wal; create table t (x); begin exclusive; insert into t values (1); "
                    "commit;"));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), SQLITE_OK);
    EXPECT_EQ(run("begin exclusive; insert into t values (2); commit;"), SQLITE_OK);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "select count(*) from t", -1, &count, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), 2);
    sqlite3_finalize(count);
    sqlite3_close(db);
    EXPECT_EQ(take_in_a_child(file), 1);
}

TEST(LockFile, AMissingFolderIsAFailureNamingThePath) {
    vantro_test::TempDir dir;
    const auto path = dir / "missing" / "vantro.db";
    auto taken = LockFile::take(path);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().kind, Kind::Failed);
    EXPECT_NE(taken.error().text.find(path.string()), std::string::npos) << taken.error().text;
}

}  // namespace
}  // namespace vantro_core::file
