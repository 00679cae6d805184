/*
 * Compares the drag payloads as exact JSON text, which works because nlohmann::json sorts object
 * keys by default.
 */
#include "app/shell/drag_drop.hpp"

#include <gtest/gtest.h>

namespace app_lib::shell {
namespace {

TEST(DragDrop, PositionsAreInPhysicalPixels) {
    struct Case {
        double x, y;
        int scale;
        const char* expected;
    };
    const Case cases[] = {
        {10, 20, 1, R"({"x":10,"y":20})"},
        {10, 20, 2, R"({"x":20,"y":40})"},
        {10.5, 0.25, 2, R"({"x":21,"y":1})"},
        {3, 4, 0, R"({"x":3,"y":4})"},
    };
    // The third case covers rounding (0.5 becomes 1), the last a scale of 0 treated as 1.
    for (const auto& c : cases) EXPECT_EQ(drag_position(c.x, c.y, c.scale).dump(), c.expected);
}

TEST(DragDrop, EnterAndDropCarryThePathsOverOnlyThePosition) {
    EXPECT_EQ(drag_payload({"/home/ann/a b.jpg", "/tmp/c.png"}, 1, 2, 2).dump(),
              R"({"paths":["/home/ann/a b.jpg","/tmp/c.png"],"position":{"x":2,"y":4}})");
    // An empty list still produces the "paths" key: the overload decides its presence, not the
    // content.
    EXPECT_EQ(drag_payload(std::vector<std::string>{}, 1, 2, 1).dump(), R"({"paths":[],"position":{"x":1,"y":2}})");
    EXPECT_EQ(drag_payload(5, 6, 1).dump(), R"({"position":{"x":5,"y":6}})");
}

}  // namespace
}  // namespace app_lib::shell
