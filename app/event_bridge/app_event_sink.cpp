#include "app/event_bridge/app_event_sink.hpp"

namespace app_lib::event_bridge {

nlohmann::ordered_json sync_counts_payload(const vantro_core::SyncCounts& counts) {
    return nlohmann::ordered_json{
        {"plannedForUpload", counts.planned_for_upload},
        {"plannedForDownload", counts.planned_for_download},
        {"waitingForPeer", counts.waiting_for_peer},
        {"pendingFiles", counts.pending_files},
    };
}

void AppEventSink::album_list_changed() { emit_("album_list_changed", "null"); }

void AppEventSink::auth_state_changed() { emit_("auth_state_changed", "null"); }

void AppEventSink::album_content_changed(vantro_core::AlbumId album_id) {
    emit_("album_content_changed", nlohmann::json{{"album_id", album_id}}.dump());
}

void AppEventSink::sync_counts_changed(const vantro_core::SyncCounts& counts) {
    emit_("sync_counts_changed", sync_counts_payload(counts).dump());
}

}  // namespace app_lib::event_bridge
