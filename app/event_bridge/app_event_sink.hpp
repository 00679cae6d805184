// The event bridge: turns each change that the data layer reports into the
// page event of the same name (page_events.hpp) with its JSON payload:
//   album_list_changed      null
//   auth_state_changed      null
//   album_content_changed   {"album_id":7}
//   sync_counts_changed     {"plannedForUpload":..,"plannedForDownload":..,
//                            "waitingForPeer":..,"pendingFiles":..}
// The emitter only queues (the shell delivers on its main loop), so a caller
// holding the database lock returns at once and never waits for the page.
#pragma once

#include "core/base/event_sink.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <string_view>

namespace app_lib::event_bridge {

// The four counters as the page reads them, in this order: the payload of
// sync_counts_changed and the answer of get_sync_counts.
[[nodiscard]] nlohmann::ordered_json sync_counts_payload(const vantro_core::SyncCounts& counts);

// Queues one event for every window's page; any thread; never blocks on the
// main loop.
using Emitter = std::function<void(std::string_view event, std::string payload_json)>;

class AppEventSink final : public vantro_core::EventSink {
public:
    explicit AppEventSink(Emitter emit) : emit_(std::move(emit)) {}
    void album_list_changed() override;
    void auth_state_changed() override;
    void album_content_changed(vantro_core::AlbumId album_id) override;
    void sync_counts_changed(const vantro_core::SyncCounts& counts) override;

private:
    Emitter emit_;
};

}  // namespace app_lib::event_bridge
