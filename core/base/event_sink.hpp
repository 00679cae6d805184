// EventSink: how the data layer tells the rest of the program that shown data
// changed. The shell's event bridge implements it for the life of the process
// and turns each call into the page event of the same name.
//
// Every operation may be called from any thread; none reports a failure. An
// implementation must not call back into the Dao on the calling thread (some
// callers still hold the connection lock).
#pragma once

#include "core/base/ids.hpp"

#include <cstdint>
#include <memory>

namespace vantro_core {

// The four synchronisation counters, in this order.
struct SyncCounts {
    std::uint32_t planned_for_upload = 0;
    std::uint32_t planned_for_download = 0;
    std::uint32_t waiting_for_peer = 0;
    std::uint32_t pending_files = 0;
    friend bool operator==(const SyncCounts&, const SyncCounts&) = default;
};

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void album_list_changed() = 0;
    virtual void auth_state_changed() = 0;
    virtual void album_content_changed(AlbumId album_id) = 0;
    virtual void sync_counts_changed(const SyncCounts& counts) = 0;
};

using SharedEventSink = std::shared_ptr<EventSink>;

}  // namespace vantro_core
