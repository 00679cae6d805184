#include "app/start/run.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace app_lib {
namespace {

TEST(ConfigPathArg, ScansForTheFirstConfigOption) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{"--config", "/tmp/a.db"}, "/tmp/a.db"},
        {{"--config=/tmp/a.db"}, "/tmp/a.db"},
        {{"--config"}, std::nullopt},
        {{"--hidden", "--config"}, std::nullopt},
        {{"--", "--config", "/tmp/a.db"}, "/tmp/a.db"},
        {{"--config=/tmp/a.db", "--config=/tmp/b.db"}, "/tmp/a.db"},
        {{"--config", "/tmp/a.db", "--config", "/tmp/b.db"}, "/tmp/a.db"},
        {{"--config="}, ""},
        {{"--configx=/tmp/a.db"}, std::nullopt},
        {{"--config-file", "/tmp/a.db"}, std::nullopt},
        {{"-config=/tmp/a.db"}, std::nullopt},
        {{"vantro://i#abc", "--config", "--hidden"}, "--hidden"},
        {{"--config=a=b"}, "a=b"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.arguments) shown += "[" + a + "]";
        auto found = config_path_arg(c.arguments);
        ASSERT_EQ(found.has_value(), c.expected.has_value()) << shown;
        if (found) {
            EXPECT_EQ(found->string(), *c.expected) << shown;
        }
    }
}

TEST(ConfigPathArg, RefusesValuesWithoutAFile) {
    EXPECT_FALSE(usable_config_path(""));
    EXPECT_FALSE(usable_config_path("/"));
    EXPECT_FALSE(usable_config_path("/tmp/"));
    EXPECT_TRUE(usable_config_path("/tmp/a.db"));
    EXPECT_TRUE(usable_config_path("a.db"));
}

}  // namespace
}  // namespace app_lib

namespace app_lib {
namespace {

// The hook writes one Error record of target app_lib (standard error before
// the log files exist) and the previous handler still runs: the process dies
// as it would have.
TEST(PanicHookDeathTest, AThrowOnAWorkerThreadIsLoggedBeforeTheProcessEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            install_panic_hook();
            install_panic_hook();  // once only: a second call changes nothing
            std::thread([] { throw std::runtime_error("boom on a worker"); }).join();
        },
        "error app_lib terminate called after throwing an exception: boom on a worker");
}

// Under AddressSanitizer the handler found first is the sanitizer's own, which
// reports the signal and exits with status 1 instead of dying of it.
#if defined(__SANITIZE_ADDRESS__)
bool ended_by_previous_handler(int status) { return testing::ExitedWithCode(1)(status); }
#else
bool ended_by_previous_handler(int status) { return testing::KilledBySignal(SIGSEGV)(status); }
#endif

TEST(PanicHookDeathTest, AFatalSignalIsLoggedAndStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            install_panic_hook();
            std::raise(SIGSEGV);
        },
        ended_by_previous_handler, "error app_lib fatal signal 11");
}

}  // namespace
}  // namespace app_lib
