// An EventSink that records every call, in order, as a short text:
// "album_list_changed", "auth_state_changed", "album_content_changed(7)",
// "sync_counts_changed(1,2,3,4)".
#pragma once

#include "core/base/event_sink.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace vantro_test {

class RecordingEventSink : public vantro_core::EventSink {
public:
    void album_list_changed() override;
    void auth_state_changed() override;
    void album_content_changed(vantro_core::AlbumId album_id) override;
    void sync_counts_changed(const vantro_core::SyncCounts& counts) override;

    std::vector<std::string> events() const;
    // Returns the events so far and forgets them.
    std::vector<std::string> take();

private:
    void record(std::string event);
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace vantro_test
