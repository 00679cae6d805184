/*
 * Turns each notification into one line of text and appends it to a shared list through record(),
 * the one place that adds to it. The mutex lets events arrive on one thread while a test reads
 * them on another.
 */
#include "tests/support/recording_event_sink.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantro_test {

void RecordingEventSink::album_list_changed() { record("album_list_changed"); }
void RecordingEventSink::auth_state_changed() { record("auth_state_changed"); }
void RecordingEventSink::album_content_changed(vantro_core::AlbumId album_id) {
    record(fmt::format("album_content_changed({})", album_id));
}
void RecordingEventSink::sync_counts_changed(const vantro_core::SyncCounts& c) {
    record(fmt::format("sync_counts_changed({},{},{},{})", c.planned_for_upload, c.planned_for_download,
                       c.waiting_for_peer, c.pending_files));
}

std::vector<std::string> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Copying and emptying happen under one lock, so an event recorded meanwhile lands either in this
// answer or in the next.
std::vector<std::string> RecordingEventSink::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void RecordingEventSink::record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

}  // namespace vantro_test
