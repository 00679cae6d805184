#include "core/base/log.hpp"

#include "tests/support/log_capture.hpp"

#include <gtest/gtest.h>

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

}  // namespace
