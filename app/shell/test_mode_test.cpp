/*
 * Checks the test mode's switch, the removal of the inspector variables, and a chooser answer's
 * way from queue line to JSON. The inspector test changes the test process's own environment, so
 * it unsets both variables before each row and at its end. The queue tests write a real file in a
 * temporary folder and call take_chooser_answer repeatedly, each call working on what the one
 * before left.
 */
#include "app/shell/test_mode.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace app_lib::shell {
namespace test_mode_tests {

TEST(TestMode, OnlyExactlyOneSwitchesItOn) {
    struct Case {
        const char* mode;
        const char* answers;
        bool automation;
        std::optional<std::filesystem::path> queue;
    };
    // The near misses "1 ", " 1" and "11" pin an exact comparison, without trimming or prefix
    // match. An empty answers value counts as unnamed: the mode is on, with no queue.
    const Case cases[] = {
        {"1", nullptr, true, std::nullopt},
        {"1", "/tmp/answers", true, std::filesystem::path("/tmp/answers")},
        {"1", "", true, std::nullopt},
        // An ordinary start never reads a queue, even when one is named.
        {nullptr, "/tmp/answers", false, std::nullopt},
        {"", "/tmp/answers", false, std::nullopt},
        {"0", "/tmp/answers", false, std::nullopt},
        {"true", nullptr, false, std::nullopt},
        {"yes", nullptr, false, std::nullopt},
        {"1 ", nullptr, false, std::nullopt},
        {" 1", nullptr, false, std::nullopt},
        {"11", nullptr, false, std::nullopt},
        {"--automation", nullptr, false, std::nullopt},
    };
    for (const auto& c : cases) {
        auto mode = test_mode_from(c.mode, c.answers);
        // std::string cannot be built from null, so an unset value is spelled out.
        std::string label = std::string(c.mode != nullptr ? c.mode : "(unset)") + " / " +
                            (c.answers != nullptr ? c.answers : "(unset)");
        EXPECT_EQ(mode.automation, c.automation) << label;
        EXPECT_EQ(mode.chooser_answers, c.queue) << label;
    }
}

// Only test mode keeps WebKit's inspector server: anywhere else the variables
// are gone before WebKit could read them, and so from the web processes too.
TEST(TestMode, OnlyTestModeKeepsTheInspectorVariables) {
    struct Case {
        const char* name;
        bool automation;
        bool server_set;
        bool http_server_set;
        std::vector<std::string> cleared;
    };
    // cleared names only what was set, in the order of inspector_variables, and is empty in test
    // mode even with both set.
    const Case cases[] = {
        {"ordinary, both set", false, true, true, {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}},
        {"ordinary, the HTTP server only", false, false, true, {"WEBKIT_INSPECTOR_HTTP_SERVER"}},
        {"ordinary, none set", false, false, false, {}},
        {"test mode, both set", true, true, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
        ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
        if (c.server_set) ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1);
        if (c.http_server_set) ::setenv("WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:9223", 1);
        TestMode mode;
        mode.automation = c.automation;
        EXPECT_EQ(clear_inspector_variables(mode), c.cleared);
        // A variable may survive only in test mode, and only when the row set it.
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr, c.automation && c.server_set);
        EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_HTTP_SERVER") != nullptr, c.automation && c.http_server_set);
    }
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
}

TEST(TestMode, AnswerLinesAreArraysOfAbsolutePaths) {
    using Paths = std::vector<std::filesystem::path>;
    struct Case {
        const char* line;
        Paths paths;
        bool warns;
    };
    // The rows that warn fail at different points: not JSON, JSON but no array, an item that is no
    // string, or a path that is not absolute. A good first path does not rescue a line with a bad
    // second item, while spaces around the brackets do no harm.
    const Case cases[] = {
        {R"(["/home/a/photo-1.jpg","/home/a/notes.txt"])", {"/home/a/photo-1.jpg", "/home/a/notes.txt"}, false},
        {R"(["/home/a/Photos"])", {"/home/a/Photos"}, false},
        {R"(["/home/a/é ü.jpg"])", {"/home/a/é ü.jpg"}, false},
        {"[]", {}, false},
        {" [ ] ", {}, false},
        // Whatever cannot be read answers as cancelled, with a warning.
        {"", {}, true},
        {"/home/a/photo.jpg", {}, true},
        {R"("/home/a/photo.jpg")", {}, true},
        {R"(["relative/photo.jpg"])", {}, true},
        {R"(["/home/a/ok.jpg", "relative.jpg"])", {}, true},
        {R"(["/home/a/ok.jpg", 3])", {}, true},
        {R"({"paths": ["/a"]})", {}, true},
        {R"(["/home/a/ok.jpg")", {}, true},
    };
    for (const auto& c : cases) {
        auto answer = parse_chooser_answer(c.line);
        EXPECT_EQ(answer.paths, c.paths) << c.line;
        // The paths alone cannot tell a cancelled chooser from an unreadable line, as both are
        // empty; the warning can.
        EXPECT_EQ(!answer.warning.empty(), c.warns) << c.line << ": " << answer.warning;
    }
}

std::string read_all(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TestMode, EachChooserTakesTheFirstLineOfTheQueue) {
    vantro_test::TempDir dir;
    auto queue = dir / "answers";
    // Three answers: two files, a cancelled chooser whose line ends in "\r\n", and a folder. The
    // unnamed stream closes at the end of this statement, so the text is in the file before the
    // queue is read.
    std::ofstream(queue, std::ios::binary) << "[\"/a/one.jpg\",\"/a/two.jpg\"]\n[]\r\n[\"/a/Folder\"]\n";

    auto first = take_chooser_answer(queue);
    EXPECT_EQ(first.paths, (std::vector<std::filesystem::path>{"/a/one.jpg", "/a/two.jpg"}));
    EXPECT_EQ(first.warning, "");
    // Only the first line is gone; the "\r" of the next one stays until that line is taken.
    EXPECT_EQ(read_all(queue), "[]\r\n[\"/a/Folder\"]\n");

    auto cancelled = take_chooser_answer(queue);
    EXPECT_TRUE(cancelled.paths.empty());
    EXPECT_EQ(cancelled.warning, "");
    EXPECT_EQ(read_all(queue), "[\"/a/Folder\"]\n");

    auto folder = take_chooser_answer(queue);
    EXPECT_EQ(folder.paths, (std::vector<std::filesystem::path>{"/a/Folder"}));
    EXPECT_EQ(read_all(queue), "");

    // Used up: cancelled, with a warning, and the file stays empty.
    auto empty = take_chooser_answer(queue);
    EXPECT_TRUE(empty.paths.empty());
    EXPECT_NE(empty.warning, "");
    EXPECT_EQ(read_all(queue), "");

    auto missing = take_chooser_answer(dir / "none");
    EXPECT_TRUE(missing.paths.empty());
    EXPECT_NE(missing.warning, "");
    // Asking for a missing queue must not create one: the early return comes before the rewriting.
    EXPECT_FALSE(std::filesystem::exists(dir / "none"));
}

TEST(TestMode, TheLastLineNeedsNoNewlineAndABadLineIsStillUsedUp) {
    vantro_test::TempDir dir;
    auto queue = dir / "answers";
    // The second line has no newline at its end, which getline accepts as a line all the same.
    std::ofstream(queue, std::ios::binary) << "not json\n[\"/b/x.jpg\"]";
    auto bad = take_chooser_answer(queue);
    EXPECT_TRUE(bad.paths.empty());
    EXPECT_NE(bad.warning, "");
    // Reaches the path only because the bad line was removed; left in place, it would answer every
    // later chooser.
    auto last = take_chooser_answer(queue);
    EXPECT_EQ(last.paths, (std::vector<std::filesystem::path>{"/b/x.jpg"}));
    EXPECT_EQ(last.warning, "");
    EXPECT_EQ(read_all(queue), "");
}

TEST(TestMode, ChooserResultsHaveThePagesShapes) {
    std::vector<std::filesystem::path> two = {"/a/1.jpg", "/a/2.jpg"};
    std::vector<std::filesystem::path> none;
    EXPECT_EQ(chooser_result(two, true).dump(), R"(["/a/1.jpg","/a/2.jpg"])");
    // A single choice takes the first path as a bare string, not as an array of one.
    EXPECT_EQ(chooser_result(two, false).dump(), R"("/a/1.jpg")");
    // Cancelled is null in both forms, never an empty array.
    EXPECT_EQ(chooser_result(none, true).dump(), "null");
    EXPECT_EQ(chooser_result(none, false).dump(), "null");
}

}  // namespace test_mode_tests
}  // namespace app_lib::shell
