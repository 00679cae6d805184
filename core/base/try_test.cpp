/*
 * Exercises VANTRO_TRY and VANTRO_TRY_VOID through a function that uses both in turn. make and
 * check supply a success or an error on demand, twice chains them, and the cases compare both the
 * answer and how far twice got. A second test counts evaluations.
 */
#include "core/base/try.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>

namespace {

std::expected<std::unique_ptr<int>, std::string> make(bool ok) {
    if (!ok) return std::unexpected(std::string("refused"));
    return std::make_unique<int>(7);
}

std::expected<void, std::string> check(bool ok) {
    if (!ok) return std::unexpected(std::string("checked"));
    return {};
}

// Counts how far the function got, so that an early return shows.
std::expected<int, std::string> twice(bool make_ok, bool check_ok, int& reached) {
    // Binding by copy would not compile here, because unique_ptr can only be moved.
    auto value = VANTRO_TRY(make(make_ok));  // a move-only value comes out whole
    reached = 1;
    VANTRO_TRY_VOID(check(check_ok));
    reached = 2;
    return *value * 2;
}

TEST(Try, YieldsTheValueOrReturnsTheFirstError) {
    struct Case {
        bool make_ok;
        bool check_ok;
        std::expected<int, std::string> answer;
        int reached;
    };
    const Case cases[] = {
        {true, true, 14, 2},
        {false, true, std::unexpected(std::string("refused")), 0},
        {true, false, std::unexpected(std::string("checked")), 1},
    };
    // With make refused, the return happens before the first assignment, so reached stays 0; with
    // only check refused it stays 1.
    for (const auto& c : cases) {
        int reached = 0;
        EXPECT_EQ(twice(c.make_ok, c.check_ok, reached), c.answer);
        EXPECT_EQ(reached, c.reached);
    }
}

// The expression runs once, whatever it yields.
TEST(Try, EvaluatesTheExpressionOnce) {
    int calls = 0;
    auto counted = [&]() -> std::expected<int, std::string> {
        ++calls;
        return 3;
    };
    // The macro is an operand here: 3 comes out, then 1 is added.
    auto use = [&]() -> std::expected<int, std::string> { return VANTRO_TRY(counted()) + 1; };
    EXPECT_EQ(use(), 4);
    EXPECT_EQ(calls, 1);
}

}  // namespace
