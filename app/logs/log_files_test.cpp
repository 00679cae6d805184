/*
 * Exercises listing, reading, revealing and rotation on real files in temporary folders, comparing
 * exact names, contents, modes and error texts. The reading tests lay files out by hand, and the
 * sink tests produce them through SinkLogger, which writes bare messages so that file sizes can be
 * counted by hand. A clock passed to the sink fixes the rotated names where a test compares them.
 * The last test goes through install_log_files and the program's own logger instead.
 */
#include "app/logs/log_files.hpp"

#include "app/config/app_config.hpp"
#include "app/logs/log_file_sink.hpp"
#include "app/paths/app_paths.hpp"
#include "core/base/log.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using app_lib::logs::LogFileSink;
using app_lib::logs::log_files;
using app_lib::logs::read_logs;
using testing::ElementsAre;
using testing::IsEmpty;

// Replaces what the file held. Binary mode writes the bytes as given, which the CRLF and
// ill-formed UTF-8 cases depend on.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mask drops the file type but keeps the setuid, setgid and sticky bits, so a comparison with
// 0600 also fails when one of those is set.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Directory iteration has no defined order; sorting lets tests compare with a fixed list or pick a
// name by index.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// An empty `error` marks a case that must succeed, and `lines` is compared only then.
struct ReadCase {
    const char* name;
    std::map<std::string, std::string> files;  // file name -> content
    std::vector<std::string> lines;            // when read succeeds
    std::string error;                         // otherwise
};

TEST(ReadLogs, AnswersEveryLineNewestFileFirst) {
    // \xC3 opens a two-byte sequence, but \x28 is "(" and cannot continue it, so the text is
    // ill-formed although its first line is plain ASCII.
    const std::string invalid_utf8 = "ok\n\xC3\x28 bad\n";
    const std::vector<ReadCase> cases = {
        {"only the current file", {{"Vantro.log", "a\nb\nc\n"}}, {"a", "b", "c"}, ""},
        {"current, then rotated newest first",
         {{"Vantro.log", "now\n"},
          {"Vantro_2024-01-02_10-00-00.log", "oldest\n"},
          {"Vantro_2024-01-03_09-00-00.log", "newer 1\nnewer 2\n"}},
         {"now", "newer 1", "newer 2", "oldest"},
         ""},
        {"CRLF endings lose the CR, a lone CR stays", {{"Vantro.log", "a\r\nb\rc\r\n\r\n"}}, {"a", "b\rc", ""}, ""},
        {"no final line break", {{"Vantro.log", "a\nlast"}}, {"a", "last"}, ""},
        {"empty current file", {{"Vantro.log", ""}}, {}, ""},
        {"other prefix, other case, other extension are ignored",
         {{"Vantro.log", "current\n"},
          {"Other_2024-01-01_00-00-00.log", "x\n"},
          {"vantro_2024-01-01_00-00-00.log", "x\n"},
          {"Vantro_2024-01-01_00-00-00.LOG", "x\n"},
          {"Vantro_2024-01-01_00-00-00.log.gz", "x\n"},
          {"VantroX.log", "x\n"},
          {"Vantro_any.log", "any\n"}},
         {"current", "any"},
         ""},
        {"invalid UTF-8 in a rotated file fails the whole call",
         {{"Vantro.log", "fine\n"}, {"Vantro_2024-01-01_00-00-00.log", invalid_utf8}},
         {},
         "stream did not contain valid UTF-8"},
        {"current file missing although rotated files exist",
         {{"Vantro_2024-01-01_00-00-00.log", "old\n"}},
         {},
         "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so files of an earlier case cannot join the list.
        vantro_test::TempDir dir;
        for (const auto& [file, content] : c.files) write_file(dir / file, content);
        auto answer = read_logs(dir.path(), "Vantro");
        if (c.error.empty()) {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            EXPECT_EQ(*answer, c.lines);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), c.error);
        }
    }
}

TEST(ReadLogs, AMissingFolderAnswersTheSystemsText) {
    vantro_test::TempDir dir;
    auto answer = read_logs(dir / "absent", "Vantro");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "No such file or directory (os error 2)");
}

// Listing goes by name alone, so the folder is in the list. Opening it read-only succeeds as well;
// it is read() that fails, which shows that read_whole passes on read errors and not just those of
// open().
TEST(ReadLogs, AFolderNamedLikeARotatedFileFailsWhenRead) {
    vantro_test::TempDir dir;
    write_file(dir / "Vantro.log", "a\n");
    fs::create_directory(dir / "Vantro_2024-01-01_00-00-00.log");
    auto list = log_files(dir.path(), "Vantro");
    ASSERT_TRUE(list.has_value());
    EXPECT_THAT(*list, ElementsAre(dir / "Vantro.log", dir / "Vantro_2024-01-01_00-00-00.log"));
    auto answer = read_logs(dir.path(), "Vantro");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Is a directory (os error 21)");
}

// Notes each path before answering, so a failed call is recorded too. An empty `failure` means
// success; reveal_async is inherited and comes back to this reveal.
class RecordingRevealer : public app_lib::logs::ItemRevealer {
public:
    std::expected<void, std::string> reveal(const fs::path& item) override {
        revealed.push_back(item);
        if (!failure.empty()) return std::unexpected(failure);
        return {};
    }
    std::vector<fs::path> revealed;
    std::string failure;
};

TEST(RevealLogs, SelectsTheCurrentFileEvenWhenMissingOrOlder) {
    vantro_test::TempDir dir;
    // Only a rotated file exists, dated far ahead, so neither existence nor a later date may sway
    // the choice of "Vantro.log".
    write_file(dir / "Vantro_2099-01-01_00-00-00.log", "newer on disk\n");
    RecordingRevealer revealer;
    ASSERT_TRUE(app_lib::logs::reveal_logs(dir.path(), "Vantro", revealer).has_value());
    EXPECT_THAT(revealer.revealed, ElementsAre(dir / "Vantro.log"));

    revealer.failure = "no file manager";
    auto failed = app_lib::logs::reveal_logs(dir.path(), "Vantro", revealer);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no file manager");

    // A separate recorder, since the first already holds paths: its empty list shows that a folder
    // that cannot be listed stops the call before the revealer.
    RecordingRevealer untouched;
    auto no_folder = app_lib::logs::reveal_logs(dir / "absent", "Vantro", untouched);
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");
    EXPECT_THAT(untouched.revealed, IsEmpty());
}

// A logger writing only to the sink, with the program's line form.
struct SinkLogger {
    SinkLogger(const fs::path& folder, std::uint64_t max_bytes, LogFileSink::Clock now)
        : sink(std::make_shared<LogFileSink>(folder, "Vantro", max_bytes, std::move(now))),
          logger("test", sink) {
        // "%v" prints the message alone, so a line takes its message's length plus one byte for
        // the break. The size tests count on this.
        logger.set_pattern("%v");
    }
    // Declared before `logger`, which is constructed from it: members are initialised in
    // declaration order.
    std::shared_ptr<LogFileSink> sink;
    spdlog::logger logger;
};

// Builds the time from local fields because rotated names show local time, so the expected names
// do not depend on the machine's zone. The fields of std::tm count years from 1900 and months from
// 0.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(LogFileSink, SetsTheFileAsideAtItsLimitAndKeepsOneSetAsideFile) {
    vantro_test::TempDir dir;
    std::vector<std::chrono::system_clock::time_point> times = {local_time(2024, 1, 2, 10, 0, 0),
                                                                local_time(2024, 1, 3, 9, 5, 7)};
    std::size_t next_time = 0;
    // Each call hands out the next time, and at() throws once both are used. The names expected
    // below rely on the clock being read once for each rotation and at no other time.
    SinkLogger log(dir.path(), 20, [&] { return times.at(next_time++); });
    // Has the prefix and extension of a rotated file but no date: rotation must leave it alone,
    // while read_logs still includes it.
    write_file(dir / "Vantro_notes.log", "not ours\n");

    log.logger.info("123456789");  // 10 bytes with the break
    log.logger.info("abcdefghi");  // 20: exactly the limit, still one file
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Vantro.log", "Vantro_notes.log"}));
    // 20 bytes are there and this line adds 7, making 27. The first clock value names the file set
    // aside.
    log.logger.info("second");  // would pass 20: the file is set aside first
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"Vantro.log", "Vantro_2024-01-02_10-00-00.log", "Vantro_notes.log"}));
    EXPECT_EQ(read_file(dir / "Vantro_2024-01-02_10-00-00.log"), "123456789\nabcdefghi\n");
    EXPECT_EQ(read_file(dir / "Vantro.log"), "second\n");

    // 29 bytes with the break, more than the limit of 20 even in an empty file. "second" is set
    // aside under the second time, and the file from the first rotation is removed.
    log.logger.info("a line longer than the limit");  // alone in a new file
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"Vantro.log", "Vantro_2024-01-03_09-05-07.log", "Vantro_notes.log"}));
    EXPECT_EQ(read_file(dir / "Vantro_2024-01-03_09-05-07.log"), "second\n");
    EXPECT_EQ(read_file(dir / "Vantro.log"), "a line longer than the limit\n");

    auto lines = read_logs(dir.path(), "Vantro");
    ASSERT_TRUE(lines.has_value()) << lines.error();
    // Descending names: "Vantro_notes.log" sorts after the dated files.
    EXPECT_THAT(*lines, ElementsAre("a line longer than the limit", "not ours", "second"));
}

TEST(LogFileSink, RotatesAtFiveMebibytes) {
    vantro_test::TempDir dir;
    // No clock is given, so the rotated name is not known in advance and is taken from the folder
    // listing below.
    SinkLogger log(dir.path(), app_lib::config::log_file_max_bytes, {});
    const std::string line(1023, 'x');  // 1024 bytes with the break
    // 5 * 1024 lines of 1024 bytes make 5,242,880 bytes. The file may reach that size and stay
    // whole; the 5 bytes of "next" then start a new one.
    for (int i = 0; i < 5 * 1024; ++i) log.logger.info(line);
    EXPECT_EQ(fs::file_size(dir / "Vantro.log"), 5'242'880u);
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
    log.logger.info("next");
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    // The rotated file is at index 1, because "." sorts before "_" and puts "Vantro.log" first.
    EXPECT_EQ(fs::file_size(dir / names[1]), 5'242'880u);
    EXPECT_EQ(read_file(dir / "Vantro.log"), "next\n");
}

TEST(LogFileSink, WritesOnlyValidUtf8) {
    vantro_test::TempDir dir;
    SinkLogger log(dir.path(), 1000, {});
    // \xC3 lacks its second byte and \xFF never occurs in UTF-8, so each becomes one U+FFFD
    // (\xEF\xBF\xBD). The "(" after \xC3 is kept, and so is the well-formed three-byte character
    // at the end.
    log.logger.info("name \xC3\x28 and \xFF end \xE2\x82\xAC");
    EXPECT_EQ(read_file(dir / "Vantro.log"), "name \xEF\xBF\xBD( and \xEF\xBF\xBD end \xE2\x82\xAC\n");
    auto lines = read_logs(dir.path(), "Vantro");
    ASSERT_TRUE(lines.has_value()) << lines.error();
}

TEST(LogFileSink, KeepsTheFilePrivateAndRefusesALinkInItsPlace) {
    vantro_test::TempDir dir;
    write_file(dir / "Vantro.log", "old\n");
    fs::permissions(dir / "Vantro.log", fs::perms(0644));
    {
        // The inner scope destroys the logger and its sink before the mode and content are
        // checked. "old" must still be there, as an existing file is appended to.
        SinkLogger log(dir.path(), 1000, {});
        log.logger.info("line");
    }
    EXPECT_EQ(mode_of(dir / "Vantro.log"), 0600u);
    EXPECT_EQ(read_file(dir / "Vantro.log"), "old\nline\n");

    vantro_test::TempDir other;
    write_file(other / "target", "");
    // The link needs a folder of its own, since `dir` already holds a regular "Vantro.log".
    fs::create_directory(dir / "linked");
    fs::create_symlink(other / "target", dir / "linked" / "Vantro.log");
    SinkLogger log(dir / "linked", 1000, {});
    log.logger.info("never through a link");
    // The target began empty, so one byte written through the link would show here.
    EXPECT_EQ(read_file(other / "target"), "");
}

TEST(InstallLogFiles, MakesAPrivateFolderAndLogsIntoIt) {
    vantro_test::TempDir dir;
    // Neither level exists yet, so the mode checks below cover the parent "data" as well as the
    // log folder itself.
    auto folder = dir / "data" / "logs";
    ASSERT_TRUE(app_lib::logs::install_log_files(folder).has_value());
    // The ill-formed byte comes in as a format argument, so the replacement is checked on the
    // finished line and not just on fixed text.
    vantro_core::log::info("app_lib", "started {}", "\xFF");
    vantro_core::log::flush();
    EXPECT_EQ(mode_of(dir / "data"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "Vantro.log"), 0600u);
    auto lines = read_logs(folder, "Vantro");
    ASSERT_TRUE(lines.has_value()) << lines.error();
    ASSERT_EQ(lines->size(), 1u);
    // Only the end is compared; what the program's line form puts before the level is left open.
    EXPECT_THAT(lines->front(), testing::EndsWith(" info app_lib started \xEF\xBF\xBD"));

    // An existing folder that others may read is made private again.
    fs::permissions(folder, fs::perms(0755));
    ASSERT_TRUE(app_lib::paths::create_private_folder(folder).has_value());
    EXPECT_EQ(mode_of(folder), 0700u);
}

}  // namespace
