#include "app/platform/main_loop_queue.hpp"

#include "app/event_bridge/app_event_sink.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_lib::platform {
namespace {

using namespace std::chrono_literals;

// A writer holding the database lock reports a change while the main loop is
// itself waiting for that lock: the report must only queue, or the two would
// wait for each other for ever.
TEST(MainLoopQueue, ASinkCallUnderTheDatabaseLockReturnsWhileTheLoopWaitsForTheLock) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));  // this thread is the main loop

    std::timed_mutex database_lock;
    std::vector<std::string> delivered;  // main loop only
    event_bridge::AppEventSink sink([&](std::string_view event, std::string payload) {
        post_to_main_loop([&delivered, line = std::string(event) + " " + payload] { delivered.push_back(line); });
    });

    std::promise<void> locked;
    std::promise<void> reported;
    std::thread writer([&] {
        std::lock_guard lock(database_lock);  // as Dao::create_album holds its connection
        locked.set_value();
        std::this_thread::sleep_for(50ms);  // the main loop is blocked on the lock by now
        sink.album_list_changed();
        sink.album_content_changed(7);
        reported.set_value();
    });
    locked.get_future().wait();

    // A job on the main loop that needs the lock (a command reading the
    // database). It gives up after 5 s, which only a blocked writer causes.
    bool got_lock = false;
    post_to_main_loop([&] {
        got_lock = database_lock.try_lock_for(5s);
        if (got_lock) database_lock.unlock();
    });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (delivered.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(context, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    writer.join();
    g_main_context_release(context);

    EXPECT_TRUE(got_lock) << "the writer stayed blocked in the sink while holding the lock";
    EXPECT_EQ(reported.get_future().wait_for(0s), std::future_status::ready);
    EXPECT_EQ(delivered, (std::vector<std::string>{"album_list_changed null", R"(album_content_changed {"album_id":7})"}));
}

TEST(MainLoopQueue, JobsFromOtherThreadsRunOnTheLoopInPostingOrder) {
    GMainContext* context = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(context));
    std::vector<int> order;
    std::thread::id loop_thread = std::this_thread::get_id();
    bool all_on_loop = true;
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i) {
            post_to_main_loop([&, i] {
                order.push_back(i);
                all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
            });
        }
    });
    poster.join();
    EXPECT_TRUE(order.empty()) << "a job ran on the posting thread";
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (order.size() < 20 && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
    g_main_context_release(context);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(all_on_loop);
}

}  // namespace
}  // namespace app_lib::platform
