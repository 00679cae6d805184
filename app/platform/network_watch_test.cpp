#include "app/platform/network_watch.hpp"

#include "tests/support/log_capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

namespace app_lib::platform {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

constexpr std::string_view platform_target = "app_lib::platform";

// The signal as the system's monitor sends it, to the monitor the program
// watches: every report of an available network asks for news, a report of
// none does not.
TEST(NetworkWatch, EveryReportOfAnAvailableNetworkAsksForNewsAtOnce) {
    vantro_test::LogCapture log;
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    ASSERT_NE(monitor, nullptr);
    int asked = 0;
    std::optional<NetworkWatch> watch(std::in_place, [&] { ++asked; });
    watch->watch(monitor);
    watch->watch(monitor);  // a second watch does nothing: one call per report

    g_signal_emit_by_name(monitor, "network-changed", FALSE);
    EXPECT_EQ(asked, 0);
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
    EXPECT_EQ(asked, 1);
    g_signal_emit_by_name(monitor, "network-changed", TRUE);  // a new route, say
    EXPECT_EQ(asked, 2);
    EXPECT_THAT(log.messages(platform_target), Contains("the network is back: asking for news at once"));

    watch.reset();
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
    EXPECT_EQ(asked, 2);
}

TEST(NetworkWatch, TheLinesMarkOnlyChangesOfAvailability) {
    vantro_test::LogCapture log;
    int asked = 0;
    NetworkWatch watch([&] { ++asked; });  // watching nothing: the handler alone
    watch.changed(true);
    watch.changed(false);
    watch.changed(false);
    watch.changed(true);
    watch.changed(true);
    EXPECT_EQ(asked, 3);
    EXPECT_THAT(log.messages(platform_target),
                ElementsAre("the network is gone", "the network is back: asking for news at once"));
}

}  // namespace
}  // namespace app_lib::platform
