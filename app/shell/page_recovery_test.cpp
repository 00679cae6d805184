/*
 * Feeds ReloadBudget made-up times to check its sliding window, and checks which languages have a
 * message of their own.
 */
#include "app/shell/page_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace app_lib::shell {
namespace page_recovery_tests {

using namespace std::chrono_literals;

// Web process ends at these seconds after a start: which get their page back.
TEST(ReloadBudget, AtMostThreeReloadsInAnyMinute) {
    struct Case {
        const char* name;
        std::vector<int> ends;
        std::vector<bool> reloaded;
    };
    // In the crash loop the grants at 0, 1 and 2 expire at 60, 61 and 62, so those three ends are
    // granted; at 63 the new three fill the window again. The ends refused in between take no
    // place.
    const Case cases[] = {
        {"one end", {0}, {true}},
        {"four at once", {0, 0, 0, 0}, {true, true, true, false}},
        {"a fourth within the minute", {0, 10, 20, 59}, {true, true, true, false}},
        {"the first leaves the minute", {0, 10, 20, 60}, {true, true, true, true}},
        {"refusals do not count", {0, 1, 2, 3, 4, 5, 60, 61}, {true, true, true, false, false, false, true, true}},
        {"a slow series never runs out", {0, 30, 60, 90, 120, 150, 180}, {true, true, true, true, true, true, true}},
        {"a crash loop stays refused", {0, 1, 2, 3, 30, 59, 60, 61, 62, 63},
         {true, true, true, false, false, false, true, true, true, false}},
    };
    for (const auto& c : cases) {
        // A fresh budget for each row, as grants would carry over.
        ReloadBudget budget;
        // Only differences between times matter, so a fixed start works and no test has to wait.
        const auto start = ReloadBudget::Clock::time_point{} + 1h;
        std::vector<bool> reloaded;
        for (int second : c.ends) reloaded.push_back(budget.take(start + std::chrono::seconds(second)));
        EXPECT_EQ(reloaded, c.reloaded) << c.name;
    }
}

TEST(ReloadBudget, TheMessageSpeaksTheInterfaceLanguage) {
    // "de" has no text of its own and falls back to English.
    EXPECT_EQ(page_failed_text("en"), page_failed_text("de"));
    EXPECT_EQ(page_failed_text("en"), page_failed_text(""));
    EXPECT_NE(page_failed_text("fr"), page_failed_text("en"));
    EXPECT_NE(page_failed_text("nl"), page_failed_text("en"));
    EXPECT_NE(page_failed_text("nl"), page_failed_text("fr"));
}

}  // namespace page_recovery_tests
}  // namespace app_lib::shell
