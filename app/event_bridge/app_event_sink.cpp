/*
 * Each override pairs a contract entry's name with the text payload_text makes for that same entry
 * and hands both to the emitter on the caller's thread, taking no lock of its own.
 */
#include "app/event_bridge/app_event_sink.hpp"

#include "app/page_contract/events.hpp"

namespace app_lib::event_bridge {

nlohmann::ordered_json sync_counts_payload(const vantro_core::SyncCounts& counts) {
    return vantro_core::json::form::write(counts);
}

void AppEventSink::album_list_changed() {
    // The nullptr becomes the JSON text null, not an empty string.
    emit_(page_contract::album_list_changed.name, payload_text(page_contract::album_list_changed, nullptr));
}

void AppEventSink::auth_state_changed() {
    emit_(page_contract::auth_state_changed.name, payload_text(page_contract::auth_state_changed, nullptr));
}

void AppEventSink::album_content_changed(vantro_core::AlbumId album_id) {
    emit_(page_contract::album_content_changed.name,
          payload_text(page_contract::album_content_changed, vantro_core::client::AlbumContentChanged{album_id}));
}

void AppEventSink::sync_counts_changed(const vantro_core::SyncCounts& counts) {
    emit_(page_contract::sync_counts_changed.name, payload_text(page_contract::sync_counts_changed, counts));
}

}  // namespace app_lib::event_bridge
