/*
 * Checks the sink through an emitter that records what it is given. One test compares exact names
 * and JSON texts in call order; the other has several threads report at once and looks for lost or
 * mixed events. The recorder needs its own mutex because the sink calls the emitter on whichever
 * thread reported the change.
 */
#include "app/event_bridge/app_event_sink.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace app_lib::event_bridge {
namespace {

struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
};

TEST(AppEventSink, BuildsEachEventsPayload) {
    Recorded recorded;
    AppEventSink sink([&](std::string_view event, std::string payload) {
        std::lock_guard lock(recorded.mutex);
        recorded.events.emplace_back(event, std::move(payload));
    });
    sink.album_list_changed();
    sink.auth_state_changed();
    sink.album_content_changed(7);
    sink.album_content_changed(-1);
    // The largest 32-bit unsigned value must stay positive in the JSON; a signed 32-bit conversion
    // would print -1.
    sink.sync_counts_changed({.planned_for_upload = 1, .planned_for_download = 2, .waiting_for_peer = 3,
                              .pending_files = 4294967295u});
    sink.sync_counts_changed({});
    using Event = std::pair<std::string, std::string>;
    EXPECT_EQ(recorded.events,
              (std::vector<Event>{
                  {"album_list_changed", "null"},
                  {"auth_state_changed", "null"},
                  {"album_content_changed", R"({"album_id":7})"},
                  {"album_content_changed", R"({"album_id":-1})"},
                  {"sync_counts_changed",
                   R"({"plannedForUpload":1,"plannedForDownload":2,"waitingForPeer":3,"pendingFiles":4294967295})"},
                  {"sync_counts_changed",
                   R"({"plannedForUpload":0,"plannedForDownload":0,"waitingForPeer":0,"pendingFiles":0})"},
              }));
}

TEST(AppEventSink, CallsFromManyThreadsEachArriveWhole) {
    Recorded recorded;
    AppEventSink sink([&](std::string_view event, std::string payload) {
        std::lock_guard lock(recorded.mutex);
        recorded.events.emplace_back(event, std::move(payload));
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&sink, t] {
            // Thread t sends ids from t * 1000 to t * 1000 + 99, so no id repeats and the highest,
            // 7099, fits the 8000 slots of seen.
            for (int i = 0; i < 100; ++i) sink.album_content_changed(t * 1000 + i);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(recorded.events.size(), 800u);
    std::vector<bool> seen(8000, false);
    for (const auto& [event, payload] : recorded.events) {
        ASSERT_EQ(event, "album_content_changed");
        // For {"album_id":7099} the text after the colon is 7099}, and stoi stops at the brace.
        auto id = std::stoi(payload.substr(payload.find(':') + 1));
        seen.at(static_cast<std::size_t>(id)) = true;
    }
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen[static_cast<std::size_t>(t * 1000 + i)]);
    }
}

}  // namespace
}  // namespace app_lib::event_bridge
