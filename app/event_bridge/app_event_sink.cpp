#include "app/event_bridge/app_event_sink.hpp"

#include <nlohmann/json.hpp>

namespace app_lib::event_bridge {

void AppEventSink::album_list_changed() { emit_("album_list_changed", "null"); }

void AppEventSink::auth_state_changed() { emit_("auth_state_changed", "null"); }

void AppEventSink::album_content_changed(vantro_core::AlbumId album_id) {
    emit_("album_content_changed", nlohmann::json{{"album_id", album_id}}.dump());
}

void AppEventSink::sync_counts_changed(const vantro_core::SyncCounts& counts) {
    nlohmann::json payload{
        {"plannedForUpload", counts.planned_for_upload},
        {"plannedForDownload", counts.planned_for_download},
        {"waitingForPeer", counts.waiting_for_peer},
        {"pendingFiles", counts.pending_files},
    };
    emit_("sync_counts_changed", payload.dump());
}

}  // namespace app_lib::event_bridge
