/*
 * Checks both option readers on whole argument lists, program path included: a table pairs each
 * list with its expected override, and plain true or false checks cover the hidden flag.
 */
#include "app/start/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using app_lib::config_override;
using app_lib::started_hidden;

TEST(CommandLine, ConfigPathIsTheFirstConfigOption) {
    struct Case {
        std::vector<std::string> arguments;
        // Compared as an optional, so "--config=", which yields an empty string, is told apart
        // from a list with no option, which yields nullopt.
        std::optional<std::string> path;
    };
    const std::vector<Case> cases = {
        {{"vantro"}, std::nullopt},
        {{}, std::nullopt},
        {{"vantro", "--config", "/tmp/a.db"}, "/tmp/a.db"},
        {{"vantro", "--config=/tmp/a.db"}, "/tmp/a.db"},
        {{"vantro", "--config"}, std::nullopt},  // nothing follows: the default file
        {{"vantro", "--config="}, ""},          // empty: the caller refuses it
        {{"vantro", "--", "--config", "/tmp/a.db"}, "/tmp/a.db"},
        {{"vantro", "--config", "/tmp/a.db", "--config", "/tmp/b.db"}, "/tmp/a.db"},
        {{"vantro", "--config=/tmp/a.db", "--config", "/tmp/b.db"}, "/tmp/a.db"},
        {{"vantro", "--config", "--hidden"}, "--hidden"},  // the next argument, whatever it is
        {{"--config", "/tmp/a.db"}, std::nullopt},         // the program path is never read
        {{"vantro", "--configx=/tmp/a.db", "--CONFIG", "/tmp/b.db", "-config=/tmp/c.db"}, std::nullopt},
        {{"vantro", "--config=a=b"}, "a=b"},
    };
    for (const auto& c : cases) {
        // Adds the argument list to a failure message, since the cases share one assertion line.
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(config_override(c.arguments), c.path);
    }
}

TEST(CommandLine, HiddenIsAnyArgumentExactlyHidden) {
    EXPECT_TRUE(started_hidden(std::vector<std::string>{"vantro", "--hidden"}));
    EXPECT_TRUE(started_hidden(std::vector<std::string>{"vantro", "vantro://i#x", "--hidden", "--config", "a"}));
    EXPECT_TRUE(started_hidden(std::vector<std::string>{"--hidden"}));
    EXPECT_FALSE(started_hidden(std::vector<std::string>{"vantro"}));
    // One list holds four near misses, so accepting a prefix, another case, missing dashes or a
    // leading space would fail it.
    EXPECT_FALSE(started_hidden(std::vector<std::string>{"vantro", "--hidden=1", "--Hidden", "hidden", " --hidden"}));
}

}  // namespace
