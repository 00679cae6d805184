#include "core/file/lock_file.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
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
    const auto path = dir / "vantro.db-lock";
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

TEST(LockFile, ALinkOrAMissingFolderIsAFailureNamingThePath) {
    vantro_test::TempDir dir;
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    for (const auto& path : {dir / "link", dir / "missing" / "vantro.db-lock"}) {
        auto taken = LockFile::take(path);
        ASSERT_FALSE(taken.has_value()) << path;
        EXPECT_EQ(taken.error().kind, Kind::Failed);
        EXPECT_NE(taken.error().text.find(path.string()), std::string::npos) << taken.error().text;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace vantro_core::file
