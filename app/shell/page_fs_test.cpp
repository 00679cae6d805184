/*
 * Runs PageFileSystem against a real folder tree that is built anew for each test, and compares
 * most answers as JSON text. The fixture lays out files, links and a pipe inside and outside the
 * two roots. The tests then cover path commands and refusals, metadata, folder listings, the life
 * of a handle and the limit on open handles. Several also look at the disk afterwards, to show
 * that no file was created or changed.
 */
#include "app/shell/page_fs.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

namespace app_lib::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// home/ and resource/ are the scope; outside/ is not. Links lead out of and
// into the scope.
class PageFsTest : public ::testing::Test {
protected:
    // Runs after the members are built, so page_fs resolved its roots before this function created
    // the files and links below them.
    void SetUp() override {
        for (auto folder : {"home/notes/deeper", "resource/share", "outside"}) fs::create_directories(dir / folder);
        write("home/notes/a.txt", "hello");
        // Neither byte can occur in UTF-8.
        write("home/notes/bad.txt", "\xff\xfe");
        write("home/notes/empty.txt", "");
        // The length is given because a string built from the literal alone would end at its first
        // zero byte.
        write("resource/share/r.bin", std::string("\x00\x01\xff", 3));
        write("outside/secret.txt", "secret");
        // The first two links lead out of the scope, one to a file and one to a folder; the third
        // stays inside, and the fourth points to a file that does not exist.
        fs::create_symlink(dir / "outside/secret.txt", dir / "home/notes/link-out.txt");
        fs::create_symlink(dir / "outside", dir / "home/folder-out");
        fs::create_symlink(dir / "home/notes/a.txt", dir / "home/notes/link-in.txt");
        fs::create_symlink(dir / "home/notes/none.txt", dir / "home/notes/dangling.txt");
        // Nothing ever writes to this pipe, so a plain blocking open for reading would wait
        // forever.
        ASSERT_EQ(::mkfifo((dir / "home/notes/pipe").c_str(), 0600), 0);
    }

    void write(const fs::path& relative, std::string_view content) {
        // The temporary stream closes at the end of the statement, so the content is in the file
        // when write returns.
        std::ofstream(dir / relative, std::ios::binary) << content;
    }

    std::string p(const char* relative) const { return (dir / relative).string(); }

    // The answer as JSON text, or "error: <text>".
    std::string run(std::string_view command, const json& args) {
        auto answer = page_fs.run(command, args);
        return answer ? answer->dump() : "error: " + answer.error();
    }

    // Must stand before page_fs, whose roots are built from it. Members are destroyed in reverse
    // order, so the open handles are closed before dir goes.
    vantro_test::TempDir dir;
    PageFileSystem page_fs{config::ScopeRoots{dir / "home", dir / "resource"}};
};

TEST_F(PageFsTest, ReadsWithinTheScopeAndRefusesWhatLeadsOut) {
    struct Case {
        const char* name;
        std::string_view command;
        json args;
        std::string expected;
    };
    // Error texts carry the path just as it was passed in, with links and dot-dot unresolved. The
    // order of checks shows as well: a relative path is refused before any open, while a folder or
    // pipe opens and is turned away only before reading.
    const std::vector<Case> cases = {
        {"text in home", "read_text_file", {{"path", p("home/notes/a.txt")}}, R"("hello")"},
        {"a link within the scope", "read_text_file", {{"path", p("home/notes/link-in.txt")}}, R"("hello")"},
        {"bytes in the resource folder", "read_file", {{"path", p("resource/share/r.bin")}}, "[0,1,255]"},
        {"an empty file", "read_file", {{"path", p("home/notes/empty.txt")}}, "[]"},
        {"invalid UTF-8", "read_text_file", {{"path", p("home/notes/bad.txt")}},
         "error: stream did not contain valid UTF-8"},
        {"outside", "read_file", {{"path", p("outside/secret.txt")}},
         "error: forbidden path: " + p("outside/secret.txt")},
        {"a link leading out", "read_text_file", {{"path", p("home/notes/link-out.txt")}},
         "error: forbidden path: " + p("home/notes/link-out.txt")},
        {"through a linked folder", "read_file", {{"path", p("home/folder-out/secret.txt")}},
         "error: forbidden path: " + p("home/folder-out/secret.txt")},
        {"dot-dot out of home", "read_file", {{"path", p("home/../outside/secret.txt")}},
         "error: forbidden path: " + p("home/../outside/secret.txt")},
        {"relative", "read_file", {{"path", "notes/a.txt"}}, "error: forbidden path: notes/a.txt"},
        {"a folder", "read_file", {{"path", p("home/notes")}}, "error: Is a directory (os error 21)"},
        {"a named pipe never blocks", "read_file", {{"path", p("home/notes/pipe")}}, "error: not a regular file"},
        {"missing", "read_text_file", {{"path", p("home/notes/none.txt")}},
         "error: No such file or directory (os error 2)"},
        {"no path", "read_file", json::object(), "error: missing path"},
        {"exists", "exists", {{"path", p("home/notes/a.txt")}}, "true"},
        {"a folder exists", "exists", {{"path", p("resource/share")}}, "true"},
        {"missing does not", "exists", {{"path", p("home/notes/none.txt")}}, "false"},
        {"below a file does not", "exists", {{"path", p("home/notes/a.txt/x")}}, "false"},
        {"a dangling link does not", "exists", {{"path", p("home/notes/dangling.txt")}}, "false"},
        {"exists is no probe outside", "exists", {{"path", p("home/notes/link-out.txt")}},
         "error: forbidden path: " + p("home/notes/link-out.txt")},
        {"a write command", "write_file", {{"path", p("home/notes/a.txt")}},
         "error: Command plugin:fs|write_file not found"},
    };
    // The name tells which row failed, and the remaining rows still run.
    for (const auto& c : cases) EXPECT_EQ(run(c.command, c.args), c.expected) << c.name;
    // Nothing was created along the way.
    EXPECT_FALSE(fs::exists(dir / "home/notes/none.txt"));
    // Still the five bytes of "hello" after the refused write command.
    EXPECT_EQ(fs::file_size(dir / "home/notes/a.txt"), 5u);
}

TEST_F(PageFsTest, MetadataOfFilesFoldersAndLinks) {
    auto info = [&](std::string_view command, const char* relative) {
        auto answer = page_fs.run(command, {{"path", p(relative)}});
        if (!answer) return "error: " + answer.error();
        // Four values that are not key pairs make a JSON array, so one string comparison covers
        // them all.
        return json{(*answer)["isFile"], (*answer)["isDirectory"], (*answer)["isSymlink"], (*answer)["size"]}.dump();
    };
    EXPECT_EQ(info("stat", "home/notes/a.txt"), "[true,false,false,5]");
    // The size of a folder depends on the file system, so only the first 18 characters are
    // compared: the bracket and the three flags with their commas.
    EXPECT_EQ(info("stat", "home/notes").substr(0, 18), "[false,true,false,");
    EXPECT_EQ(info("stat", "home/notes/link-in.txt"), "[true,false,false,5]");
    EXPECT_EQ(info("lstat", "home/notes/link-in.txt").substr(0, 18), "[false,false,true,");
    // The link itself is in the scope though its target is not.
    EXPECT_EQ(info("lstat", "home/notes/link-out.txt").substr(0, 18), "[false,false,true,");
    // The same link that lstat describes is refused here, because stat judges the target.
    EXPECT_EQ(info("stat", "home/notes/link-out.txt"), "error: forbidden path: " + p("home/notes/link-out.txt"));
    EXPECT_EQ(info("stat", "home/notes/none.txt"), "error: No such file or directory (os error 2)");

    auto stat = page_fs.run("stat", {{"path", p("home/notes/a.txt")}});
    ASSERT_TRUE(stat.has_value());
    // The expected times and inode come from the system's own stat of the same file, not from
    // fixed numbers.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "home/notes/a.txt").c_str(), &st), 0);
    EXPECT_EQ((*stat)["mtime"], static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
    EXPECT_EQ((*stat)["ino"], st.st_ino);
    EXPECT_EQ((*stat)["readonly"], false);
}

TEST_F(PageFsTest, ListsAFolderWithTheKindOfEachEntry) {
    auto listing = page_fs.run("read_dir", {{"path", p("home/notes")}});
    // Stops the test here on failure, as the loop below would otherwise read a listing that is not
    // there.
    ASSERT_TRUE(listing.has_value()) << listing.error();
    // Folders are listed in no fixed order; a map keyed by name makes the comparison independent
    // of it.
    std::map<std::string, std::string> kinds;
    for (const auto& entry : *listing) {
        // Joins the flags into one word: a link to a file gives "file+link", a dangling link
        // "+link", and the pipe, being none of the three, an empty text.
        kinds[entry["name"]] = std::string(entry["isFile"] ? "file" : "") + (entry["isDirectory"] ? "dir" : "") +
                               (entry["isSymlink"] ? "+link" : "");
    }
    std::map<std::string, std::string> expected = {
        {"a.txt", "file"},          {"bad.txt", "file"},       {"empty.txt", "file"},
        {"deeper", "dir"},          {"pipe", ""},              {"link-in.txt", "file+link"},
        {"link-out.txt", "file+link"}, {"dangling.txt", "+link"},
    };
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(run("read_dir", {{"path", p("home/folder-out")}}), "error: forbidden path: " + p("home/folder-out"));
    EXPECT_EQ(run("read_dir", {{"path", p("home/notes/a.txt")}}), "error: Not a directory (os error 20)");
}

TEST_F(PageFsTest, OpenReadsOnlyAndNeverCreatesOrTruncates) {
    for (const char* writes : {"write", "append", "truncate", "create", "createNew"}) {
        // "read" set to true does not outweigh the write option next to it.
        EXPECT_EQ(run("open", {{"path", p("home/notes/a.txt")}, {"options", {{"read", true}, {writes, true}}}}),
                  std::string("error: the page's file system is read-only: option ") + writes + " refused");
        // The same option on a file that does not exist; had it been honoured, new.txt might
        // appear and the check after the loop would fail.
        EXPECT_EQ(run("open", {{"path", p("home/notes/new.txt")}, {"options", {{writes, true}}}}).substr(0, 6),
                  "error:");
    }
    EXPECT_FALSE(fs::exists(dir / "home/notes/new.txt"));
    EXPECT_EQ(fs::file_size(dir / "home/notes/a.txt"), 5u);
    EXPECT_EQ(run("open", {{"path", p("home/notes/link-out.txt")}, {"options", {{"read", true}}}}),
              "error: forbidden path: " + p("home/notes/link-out.txt"));

    // A write option that is present but false does not block the open.
    auto rid = page_fs.run("open", {{"path", p("home/notes/a.txt")}, {"options", {{"read", true}, {"write", false}}}});
    ASSERT_TRUE(rid.has_value()) << rid.error();
    json handle = {{"rid", *rid}};
    // The reads share one position. "hello" is 104, 101, 108, 108, 111: three bytes move it to 3,
    // the next read gets only the two that are left, and the third finds the end.
    EXPECT_EQ(run("read", {{"rid", *rid}, {"len", 3}}), R"([104,101,108])");
    EXPECT_EQ(run("read", {{"rid", *rid}, {"len", 10}}), R"([108,111])");
    EXPECT_EQ(run("read", {{"rid", *rid}, {"len", 10}}), "[]");
    // Two before the end of five bytes is position 3, so the next read returns the last two bytes
    // again.
    EXPECT_EQ(run("seek", {{"rid", *rid}, {"offset", -2}, {"whence", 2}}), "3");
    EXPECT_EQ(run("read", {{"rid", *rid}, {"len", 10}}), R"([108,111])");
    EXPECT_EQ(run("seek", {{"rid", *rid}, {"offset", 1}, {"whence", 7}}), "error: whence must be 0, 1 or 2");
    EXPECT_EQ((*page_fs.run("fstat", handle))["size"], 5);
    ASSERT_TRUE(page_fs.close(handle).has_value());
    // The number stays unknown after the close, and closing it a second time is an error too.
    EXPECT_EQ(run("read", {{"rid", *rid}, {"len", 1}}), "error: no open file with this rid");
    EXPECT_FALSE(page_fs.close(handle).has_value());
}

TEST_F(PageFsTest, OpenHandlesAreCapped) {
    std::vector<json> rids;
    // Each open of the same file takes a place of its own. The calls also leave out "options",
    // which counts as none set.
    for (std::size_t i = 0; i < PageFileSystem::max_open_handles; ++i) {
        auto rid = page_fs.run("open", {{"path", p("home/notes/a.txt")}});
        ASSERT_TRUE(rid.has_value()) << rid.error();
        rids.push_back(*rid);
    }
    EXPECT_EQ(run("open", {{"path", p("home/notes/a.txt")}}), "error: too many open files");
    // Giving back a single handle makes room for exactly one more open.
    ASSERT_TRUE(page_fs.close({{"rid", rids.front()}}).has_value());
    EXPECT_TRUE(page_fs.run("open", {{"path", p("home/notes/a.txt")}}).has_value());
}

}  // namespace
}  // namespace app_lib::shell
