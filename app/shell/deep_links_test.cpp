#include "app/shell/deep_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::shell {
namespace deep_links_tests {

// What another process may put on a second start's command line: only the
// scheme's links that are well-formed UTF-8 reach the page; the others are
// refused, shown with U+FFFD where their bytes were not text.
TEST(DeepLinks, OnlyWellFormedLinksOfTheSchemeAreKept) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<std::string> urls;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"an invitation", {"--hidden", "vantro://i#Abc_1"}, {"vantro://i#Abc_1"}, {}},
        {"any letter case, in order",
         {"VANTRO://i#b", "https://vantro.example/i#x", "Vantro:x"},
         {"VANTRO://i#b", "Vantro:x"},
         {}},
        {"not the scheme", {"vantrox://i#a", " vantro://i#a", "vantro", "/tmp/vantro:x", ":vantro", "1vantro:x"}, {}, {}},
        {"an invalid byte", {"vantro://i#\xff", "vantro://i#ok"}, {"vantro://i#ok"}, {"vantro://i#\xEF\xBF\xBD"}},
        {"a cut sequence", {"vantro://i#caf\xc3"}, {}, {"vantro://i#caf\xEF\xBF\xBD"}},
        {"an overlong slash", {"vantro://i#\xc0\xaf"}, {}, {"vantro://i#\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"a surrogate", {"vantro://i#\xed\xa0\x80"}, {}, {"vantro://i#\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"well-formed text is kept", {"vantro://i#caf\xc3\xa9\xf0\x9f\x93\xb7"}, {"vantro://i#caf\xc3\xa9\xf0\x9f\x93\xb7"}, {}},
        {"other arguments are never looked at", {"--config=/tmp/\xff.db", "\xff"}, {}, {}},
        // A refused link goes into a log line: it cannot start a line of its
        // own (which the log viewer would show with its own level) nor fill
        // the log.
        {"a line break in a refused link",
         {"vantro://i#\xff\n2026-01-01T00:00:00.000+00:00 error app_lib forged"},
         {},
         {"vantro://i#\xEF\xBF\xBD\\n2026-01-01T00:00:00.000+00:00 error app_lib forged"}},
        {"a long refused link",
         {"vantro://i#\xff" + std::string(130 * 1024, 'a')},
         {},
         {"vantro://i#\xEF\xBF\xBD" + std::string(1012, 'a') + "... (133132 bytes)"}},
    };
    for (const auto& c : cases) {
        auto links = filter_deep_links(c.arguments, "vantro");
        EXPECT_EQ(links.urls, c.urls) << c.name;
        EXPECT_EQ(links.refused, c.refused) << c.name;
    }
}

}  // namespace deep_links_tests
}  // namespace app_lib::shell
