// Every event the program pushes to the page, with the page's type of its
// payload (a form of frontend/src/bridge/forms.ts, or a TypeScript type). The
// generated page bindings (app/commands/bridge_bindings.hpp) take the names
// and payload types from here.
#pragma once

#include <array>
#include <string_view>

namespace app_lib::event_bridge {

struct PageEvent {
    std::string_view name;
    std::string_view payload;
};

inline constexpr std::array<PageEvent, 6> page_events = {{
    // The four of the data layer's sink (app_event_sink.hpp).
    {"album_list_changed", "null"},
    {"auth_state_changed", "null"},
    {"album_content_changed", "AlbumContentChanged"},
    {"sync_counts_changed", "SyncCounts"},
    // The QR sign-in task of start_qr_login, once its code is known.
    {"login_flow_update", "LoginFlowUpdate"},
    // The shell, when a running program is started again with vantro: links.
    {"deep-link://new-url", "string[]"},
}};

}  // namespace app_lib::event_bridge
