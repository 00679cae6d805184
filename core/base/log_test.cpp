/*
 * Checks the log facility from its two outgoing sides: what observers receive, and the exact form
 * of the lines on standard error. The observer tests read lines back through a LogCapture that
 * must exist before the lines are written. The last test redirects the process's standard error to
 * a temporary file while it logs, then matches the text with a regular expression.
 */
#include "core/base/log.hpp"

#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

using vantro_core::log::Level;
using vantro_test::LogCapture;
using vantro_test::LogLine;

TEST(Log, ObserversSeeLevelTargetAndFormattedMessage) {
    LogCapture capture;
    vantro_core::log::info("vantro_core::db::migrations", "migrating from db v {}", 3);
    vantro_core::log::warn("vantro_core::sink_log", "Ignored error: {}", "boom");
    vantro_core::log::error("vantro_core::file", "plain");
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{
                                   {Level::Info, "vantro_core::db::migrations", "migrating from db v 3"},
                                   {Level::Warn, "vantro_core::sink_log", "Ignored error: boom"},
                                   {Level::Error, "vantro_core::file", "plain"},
                               }));
    EXPECT_EQ(capture.messages("vantro_core::sink_log"), std::vector<std::string>{"Ignored error: boom"});
}

// The lines are copied into seen inside the block, so they outlive the capture that gathered them.
// A capture made afterwards starts empty and holds only "two".
TEST(Log, RemovedCaptureSeesNothingMore) {
    std::vector<LogLine> seen;
    {
        LogCapture capture;
        vantro_core::log::info("t", "one");
        seen = capture.lines();
    }
    LogCapture later;
    vantro_core::log::info("t", "two");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(later.lines().size(), 1u);
    EXPECT_EQ(later.lines()[0].message, "two");
}

// What the program writes on standard error while `write_lines` runs.
template <typename Body>
std::string standard_error_of(Body write_lines) {
    // Text already buffered goes to the real standard error first; otherwise it would end up in
    // the file.
    std::fflush(stderr);
    char name[] = "/tmp/vantro-log-test-XXXXXX";
    const int file = ::mkstemp(name);
    EXPECT_GE(file, 0);
    // Keeps a second descriptor for the real standard error, from which it is put back once the
    // lines are written.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(file, STDERR_FILENO);
    write_lines();
    // Both flushes must come before the descriptor is put back, or lines still buffered would miss
    // the file.
    spdlog::default_logger()->flush();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(name);
    return text.str();
}

TEST(Log, LinesOnStandardErrorCarryMillisecondsAndTheZone) {
    const std::string text = standard_error_of([] {
        vantro_core::log::warn("vantro_core::file", "disk {}", "full");
        vantro_core::log::info("vantro_core::db", "plain");
    });
    // Local time to the millisecond, its offset from UTC, level, target, message.
    const std::regex line(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2} (warning|info) (\S+) (.*))");
    // Colours, when standard error was a terminal as the logger started.
    std::istringstream lines(std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), ""));
    std::vector<std::string> seen;
    for (std::string one; std::getline(lines, one);) {
        std::smatch parts;
        // The whole line must match, so extra text before the time or a missing offset fails here.
        ASSERT_TRUE(std::regex_match(one, parts, line)) << one;
        seen.push_back(parts[1].str() + " " + parts[2].str() + " " + parts[3].str());
    }
    // The level reads "warning", which is spdlog's own word, not the "WARN" of level_name.
    EXPECT_EQ(seen, (std::vector<std::string>{"warning vantro_core::file disk full", "info vantro_core::db plain"}));
}

}  // namespace
