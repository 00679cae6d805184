/*
 * Checks which outcomes the ignored-error log passes over in silence and the exact lines it writes
 * for the rest. Each test makes a LogCapture first, hands outcomes to sink_log or sink_log_expect,
 * and compares the captured level, target and message.
 */
#include "core/base/sink_log.hpp"

#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using vantro_core::db::DbError;
using vantro_core::log::Level;
using vantro_core::sink_log::sink_log;
using vantro_core::sink_log::sink_log_expect;
using vantro_test::LogCapture;
using vantro_test::LogLine;

constexpr const char* target = "vantro_core::sink_log";

// An error type of the test's own, which shows that sink_log needs nothing from an error but a
// formatter.
struct NamedError {
    std::string name;
};

}  // namespace

// A specialisation of fmt::formatter cannot stand inside the unnamed namespace, which is closed
// for it and opened again below.
template <>
struct fmt::formatter<NamedError> : fmt::formatter<std::string_view> {
    auto format(const NamedError& e, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.name, ctx);
    }
};

namespace {

TEST(SinkLog, SuccessIsSilentAndAnErrorIsLoggedByItsTextForm) {
    LogCapture capture;
    sink_log(std::expected<int, NamedError>(3));
    // An outcome without a value works too, as sink_log looks only at whether there is an error.
    sink_log(std::expected<void, NamedError>());
    EXPECT_TRUE(capture.lines().empty());

    sink_log(std::expected<void, NamedError>(std::unexpected(NamedError{"ForeignKeyViolation"})));
    sink_log(std::expected<int, std::string>(std::unexpected(std::string("disk full"))));
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{Level::Warn, target, "Ignored error: ForeignKeyViolation"},
                                                     {Level::Warn, target, "Ignored error: disk full"}}));
}

TEST(SinkLogExpect, OneChangedRowIsSilentAnyOtherCountIsAnUnexpectedValue) {
    LogCapture capture;
    // The plain number converts to a successful std::expected, so this stands for a statement that
    // changed one row.
    sink_log_expect(1);
    EXPECT_TRUE(capture.lines().empty());
    // Both sides of 1 are tried: no row changed, and one too many.
    sink_log_expect(0);
    sink_log_expect(2);
    EXPECT_EQ(capture.lines(), (std::vector<LogLine>{{Level::Warn, target, "Ignoring an unexpected value 0"},
                                                     {Level::Warn, target, "Ignoring an unexpected value 2"}}));
}

TEST(SinkLogExpect, AnErrorIsLoggedWithATrace) {
    LogCapture capture;
    // The two numbers appear in the text as "sqlite error 19 (extended 787)", followed by the
    // message.
    sink_log_expect(std::unexpected(DbError::sqlite(19, 787, "FOREIGN KEY constraint failed")));
    auto lines = capture.lines();
    // The stack has line breaks, yet it belongs to one logged line; the check also guards the
    // index below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, Level::Warn);
    EXPECT_EQ(lines[0].target, target);
    EXPECT_THAT(lines[0].message,
                StartsWith("Ignored error: sqlite error 19 (extended 787): FOREIGN KEY constraint failed. Trace: "));
    // At least one frame beyond the capture itself.
    EXPECT_THAT(lines[0].message, HasSubstr("\n  0: "));
}

}  // namespace
