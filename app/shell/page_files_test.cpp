/*
 * Checks the rule for page reads and the scheme's answers against real files and links in a
 * temporary folder. The fixture lays out two roots and a folder outside them, with links crossing
 * the border both ways, and each test asks the scope about paths there. The last test changes a
 * link from a second thread during the reads, to exercise the check that read() makes on the
 * opened file.
 */
#include "app/shell/page_files.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::shell {
namespace {

class PageFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto folder : {"storage/photos", "downloads/trip", "elsewhere"}) {
            std::filesystem::create_directories(dir / folder);
        }
        for (auto file : {"storage/photos/a.jpg", "downloads/trip/b.jpg", "elsewhere/c.jpg", "elsewhere/d.jpg"}) {
            std::ofstream(dir / file) << "x";
        }
        // One link has its name inside a root and its target outside, the other the reverse; the
        // rule goes by the target.
        std::filesystem::create_symlink(dir / "elsewhere/c.jpg", dir / "storage/photos/link-out.jpg");
        std::filesystem::create_symlink(dir / "storage/photos/a.jpg", dir / "elsewhere/link-in.jpg");
        scope.set_roots(dir / "storage", dir / "downloads");
    }

    vantro_test::TempDir dir;
    PageFileScope scope;
};

TEST_F(PageFilesTest, ServesOnlyFilesInsideTheRootsAfterResolvingLinksOrHandedOut) {
    // Handed out with a "./" in it, while the case below asks for the plain path, so the two match
    // only once tidied.
    std::vector<std::filesystem::path> handed = {dir / "elsewhere/./d.jpg"};
    scope.allow(handed);
    struct Case {
        std::filesystem::path path;
        bool allowed;
    };
    // c.jpg and d.jpg lie side by side outside the roots: d.jpg passes because it was handed out.
    // The ".." case begins with a root's path but resolves outside it.
    const Case cases[] = {
        {dir / "storage/photos/a.jpg", true},
        {dir / "downloads/trip/b.jpg", true},
        {dir / "elsewhere/d.jpg", true},
        {dir / "elsewhere/c.jpg", false},
        {dir / "storage/photos/link-out.jpg", false},
        {dir / "elsewhere/link-in.jpg", true},
        {dir / "storage/photos/../../elsewhere/c.jpg", false},
        {dir / "storage/photos", false},
        {dir / "storage", false},
        {dir / "storage/photos/missing.jpg", false},
        {"storage/photos/a.jpg", false},
        {"/etc/passwd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(scope.may_read(c.path), c.allowed) << c.path;
}

TEST_F(PageFilesTest, AFolderNamedLikeARootIsNotInsideIt) {
    std::filesystem::create_directories(dir / "storage-other");
    std::ofstream(dir / "storage-other/e.jpg") << "x";
    // "storage-other" begins with the letters of "storage", so a comparison of plain text would
    // let it in.
    EXPECT_FALSE(scope.may_read(dir / "storage-other/e.jpg"));
}

TEST_F(PageFilesTest, WithoutRootsOnlyHandedOutPathsAreServed) {
    PageFileScope empty;
    EXPECT_FALSE(empty.may_read(dir / "storage/photos/a.jpg"));
    // The relative path is there to be skipped; it must not disturb the absolute one beside it.
    std::vector<std::filesystem::path> handed = {dir / "storage/photos/a.jpg", "relative/a.jpg"};
    empty.allow(handed);
    EXPECT_TRUE(empty.may_read(dir / "storage/photos/a.jpg"));
}

// The local-file scheme's answers, each status with what leads to it.
TEST_F(PageFilesTest, FileSchemeAnswersWithTheContentOrWhyNot) {
    std::ofstream(dir / "storage/photos/e.jpg", std::ios::binary) << "photo";
    struct Case {
        std::filesystem::path path;
        int status;
        std::string body;
    };
    // The two missing files differ on purpose: 404 tells that a file is absent, so it is given
    // inside the roots, while outside them the answer is the same 403 as for a file that exists.
    const Case cases[] = {
        {dir / "storage/photos/e.jpg", 200, "photo"},
        {dir / "elsewhere/c.jpg", 403, "forbidden"},
        {dir / "storage/photos/link-out.jpg", 403, "forbidden"},
        {dir / "storage/photos", 403, "forbidden"},
        {dir / "elsewhere/missing.jpg", 403, "forbidden"},
        {dir / "storage/photos/missing.jpg", 404, "not found"},
    };
    for (const auto& c : cases) {
        auto answer = file_scheme_answer(scope, c.path);
        EXPECT_EQ(answer.status, c.status) << c.path;
        // Compares the body too, so that a refusal carries the short text and nothing of the file.
        EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), c.body) << c.path;
    }
}

// A link that flips between a photo inside the storage folder and a file
// outside it, while the scheme is asked for it again and again: the file
// outside is never served, whenever the flip falls.
TEST_F(PageFilesTest, FileSchemeNeverServesALinkSwappedOutOfTheScope) {
    std::ofstream(dir / "storage/photos/inside.jpg", std::ios::binary) << "inside";
    std::ofstream(dir / "elsewhere/secret.jpg", std::ios::binary) << "secret";
    const auto link = dir / "storage/photos/swapped.jpg";
    // The link exists before the thread starts, so the first reads already find it.
    std::filesystem::create_symlink(dir / "storage/photos/inside.jpg", link);
    std::atomic<bool> done = false;
    std::thread swapper([&] {
        // Each new link is built under this second name and then renamed over the first.
        const auto next = dir / "storage/photos/swapped.next";
        // Starts by pointing outside, then alternates with each round.
        for (bool out = true; !done; out = !out) {
            std::filesystem::remove(next);
            std::filesystem::create_symlink(out ? dir / "elsewhere/secret.jpg" : dir / "storage/photos/inside.jpg",
                                            next);
            std::filesystem::rename(next, link);  // atomic: the link always exists
        }
    });
    int served = 0, refused = 0, leaked = 0;
    for (int i = 0; i < 20'000; ++i) {
        auto answer = file_scheme_answer(scope, link);
        const std::string body(answer.body.begin(), answer.body.end());
        // A 200 counts as served only with the inside photo's exact content.
        if (answer.status == 200 && body == "inside") ++served;
        if (answer.status == 403) ++refused;
        // Counted whatever the status, so the secret text in an error's body would show up as
        // well.
        if (body == "secret") ++leaked;
    }
    // Must come before the join, or the thread's loop would not end.
    done = true;
    swapper.join();
    EXPECT_EQ(leaked, 0) << served << " served, " << refused << " refused";
    // Each read must end as one of the two: the link and both targets exist throughout, so neither
    // a 404 nor a partial body is expected.
    EXPECT_EQ(served + refused, 20'000);
}

}  // namespace
}  // namespace app_lib::shell
