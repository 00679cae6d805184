/*
 * Checks how the two variables' values, passed in as plain strings, become a probe, no probe or an
 * error. The first test compares whole probes, so selector and count are checked together; the
 * second feeds bad counts beside a usable selector, so the count alone can cause the refusal. The
 * real environment is never read, which leaves the cases independent of each other.
 */
#include "app/shell/first_frame_probe.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace app_lib::shell {
namespace first_frame_probe_tests {

TEST(FirstFrameProbe, VariablesChooseWhatTheWindowWaitsFor) {
    struct Case {
        const char* value;
        const char* count;
        // nullopt is a success without a probe, which is different from the error side of the
        // result.
        std::optional<FirstFrameProbe> probe;
    };
    const Case cases[] = {
        // No probe at all unless the variable holds something.
        {nullptr, nullptr, std::nullopt},
        {"", "10", std::nullopt},
        // "1": the page's load, as before selectors existed; a count means nothing then.
        {"1", nullptr, FirstFrameProbe{}},
        {"1", "10", FirstFrameProbe{}},
        {"[data-screen=home] [data-album-id]", nullptr, FirstFrameProbe{"[data-screen=home] [data-album-id]", 1}},
        {"[data-screen=home] [data-album-id]", "", FirstFrameProbe{"[data-screen=home] [data-album-id]", 1}},
        {"[data-screen=home] [data-album-id]", "10", FirstFrameProbe{"[data-screen=home] [data-album-id]", 10}},
        // Anything but "1" is a selector, even another number.
        {"2", nullptr, FirstFrameProbe{"2", 1}},
    };
    for (const auto& c : cases) {
        // Null is replaced here because building or extending a std::string from a null pointer is
        // undefined.
        std::string label = std::string(c.value != nullptr ? c.value : "(unset)") + " / " +
                            (c.count != nullptr ? c.count : "(unset)");
        auto probe = first_frame_probe_from(c.value, c.count);
        ASSERT_TRUE(probe.has_value()) << label << ": " << probe.error();
        EXPECT_EQ(*probe, c.probe) << label;
    }
}

TEST(FirstFrameProbe, CountsThatAreNotPositiveWholeNumbersAreRefused) {
    // The last value is all digits but does not fit 64 bits, so overflow has to be refused and not
    // wrapped or cut down.
    for (const char* count : {"0", "-3", "+3", "ten", "10 ", " 10", "1.5", "99999999999999999999999"}) {
        auto probe = first_frame_probe_from("[data-album-id]", count);
        ASSERT_FALSE(probe.has_value()) << count;
        EXPECT_NE(probe.error().find(count), std::string::npos) << "the error names the value: " << probe.error();
    }
}

}  // namespace first_frame_probe_tests
}  // namespace app_lib::shell
