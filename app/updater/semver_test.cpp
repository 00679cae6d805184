/*
 * Checks the order with one ascending list whose neighbours are compared both ways, and the parser
 * with a list of texts it must refuse.
 */
#include "app/updater/semver.hpp"

#include <gtest/gtest.h>

namespace {

using app_lib::updater::SemVer;

// A text that does not parse is reported here, but the test goes on with version 0.0.0, so a
// comparison failure may follow from it.
SemVer v(std::string_view text) {
    auto parsed = SemVer::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(SemVer{});
}

TEST(SemVer, OrdersVersionsByPrecedenceThenBuild) {
    // Each entry is strictly greater than the one before it.
    const std::vector<std::string_view> ascending = {
        "0.1.2",         "0.1.3-alpha",    "0.1.3-alpha.1", "0.1.3-alpha.beta", "0.1.3-beta",
        "0.1.3-beta.2",  "0.1.3-beta.11",  "0.1.3-rc.1",    "0.1.3",            "0.1.3+build.1",
        "0.1.3+build.2", "0.1.3+build.10", "0.1.4",         "0.1.10",           "0.2.0",
        "1.0.0",         "10.0.0",         "18446744073709551615.0.0",
    };
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        SCOPED_TRACE(std::string(ascending[i - 1]) + " < " + std::string(ascending[i]));
        EXPECT_LT(v(ascending[i - 1]), v(ascending[i]));
        EXPECT_GT(v(ascending[i]), v(ascending[i - 1]));
    }
    // Equality is defined through the ordering, so these lines also cover its path where no part
    // differs.
    EXPECT_EQ(v("0.1.3"), v("0.1.3"));
    EXPECT_EQ(v("1.2.3-rc.1+b"), v("1.2.3-rc.1+b"));
}

TEST(SemVer, RefusesTextThatIsNotASemanticVersion) {
    // "0.1.-3" is cut at its dash: "3" is a valid pre-release, but "0.1." is left and its patch
    // number is empty.
    for (std::string_view text : {"", "0.1", "0.1.3.4", "v0.1.3", "01.1.3", "0.01.3", "0.1.03", "0.1.3-",
                                  "0.1.3-01", "0.1.3-a..b", "0.1.3+", "0.1.3+a_b", "0.1.3 ", " 0.1.3", "0.1.-3",
                                  "18446744073709551616.0.0", "a.b.c"}) {
        EXPECT_FALSE(SemVer::parse(text).has_value()) << '"' << text << '"';
    }
    // Leading zeros are allowed in build metadata.
    EXPECT_TRUE(SemVer::parse("0.1.3+001").has_value());
}

}  // namespace
