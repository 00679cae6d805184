/*
 * Reads back, from inside the job, what the new thread really got, and uses a death test to see
 * how a throwing job ends the process.
 */
#include "app/start/config_thread.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace {

struct ThreadFacts {
    std::size_t stack_bytes = 0;
    std::string name;
    // Starts as true so that a job that left it unset would fail the check.
    bool main_thread = true;
};

TEST(ConfigThread, BuildsOnANamedThreadWithAnEightMebibyteStack) {
    const auto caller = std::this_thread::get_id();
    auto facts = app_lib::build_on_config_thread<ThreadFacts>([&] {
        ThreadFacts out;
        pthread_attr_t attributes;
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        EXPECT_EQ(pthread_attr_getstacksize(&attributes, &out.stack_bytes), 0);
        pthread_attr_destroy(&attributes);
        // Linux limits a thread name to 16 bytes with its terminating null; "vantro-config" takes
        // 14.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        out.name = name;
        out.main_thread = std::this_thread::get_id() == caller;
        return out;
    });
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->stack_bytes, 8'388'608u);
    EXPECT_EQ(facts->name, "vantro-config");
    EXPECT_FALSE(facts->main_thread);
}

TEST(ConfigThread, AThrowOnTheThreadEndsTheProcessWithCode101AndOneLine) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((void)app_lib::build_on_config_thread<int>([]() -> int { throw std::runtime_error("bad icon"); }),
                ::testing::ExitedWithCode(101), "^the compiled-in configuration panicked during creation\n$");
}

}  // namespace
