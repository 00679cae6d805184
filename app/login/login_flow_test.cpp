/*
 * Checks the holder's rules on a single thread, then races a polling thread against a replacement.
 */
#include "app/login/login_flow.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using app_lib::login::LoginFlow;

TEST(LoginFlow, ANewHolderHasNoCurrentFlow) {
    LoginFlow flow;
    // An empty holder differs from a stored empty id: "" is not current here, but is once set("")
    // has run.
    EXPECT_FALSE(flow.is_current(""));
    EXPECT_FALSE(flow.is_current("ch_1"));
}

TEST(LoginFlow, OnlyTheLastStoredIdIsCurrentUntilCleared) {
    LoginFlow flow;
    flow.set("ch_1");
    EXPECT_TRUE(flow.is_current("ch_1"));
    flow.set("ch_2");
    EXPECT_FALSE(flow.is_current("ch_1"));
    EXPECT_TRUE(flow.is_current("ch_2"));
    flow.clear();
    EXPECT_FALSE(flow.is_current("ch_2"));
}

TEST(LoginFlow, ComparesWholeIdsByteForByte) {
    LoginFlow flow;
    // The explicit length keeps the embedded zero byte; a plain literal would be cut to "ch", and
    // the differing last bytes would never be compared.
    flow.set(std::string("ch\0x", 4));
    EXPECT_FALSE(flow.is_current("ch"));
    EXPECT_FALSE(flow.is_current(std::string("ch\0y", 4)));
    EXPECT_TRUE(flow.is_current(std::string("ch\0x", 4)));
    flow.set("");
    EXPECT_TRUE(flow.is_current(""));
    EXPECT_FALSE(flow.is_current("ch"));
}

// A flow that polls while a newer one starts stops at its next check and never
// sees itself current again.
TEST(LoginFlow, AnOldFlowStopsOnceANewOneIsStored) {
    LoginFlow flow;
    flow.set("old");
    std::atomic<bool> replaced{false};
    std::atomic<bool> old_seen_after_replace{false};
    std::thread poller([&] {
        for (int i = 0; i < 100000; ++i) {
            // The flag must be read before is_current. Read afterwards, it could have been raised
            // just after a rightful match on "old", and the test would fail falsely.
            bool was_replaced = replaced.load();
            if (flow.is_current("old") && was_replaced) old_seen_after_replace = true;
        }
    });
    flow.set("new");
    replaced = true;
    poller.join();
    EXPECT_FALSE(old_seen_after_replace.load());
    EXPECT_TRUE(flow.is_current("new"));
}

}  // namespace
