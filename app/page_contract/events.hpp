// Every event the program pushes to the page, each named once here with the
// C++ type of its payload, whose form (core/json/form.hpp) is what the page
// receives and what its generated type (frontend/src/bridge/commands.ts,
// PageEvents) says. Emitters write a payload with payload_text, so an event
// cannot carry another record than its own.
#pragma once

#include "core/import_folder/import_folder.hpp"
#include "core/json/form.hpp"
#include "core/json/write.hpp"
#include "core/page/account_records.hpp"
#include "core/page/page_records.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::page_contract {

template <typename Payload>
struct PageEvent {
    std::string_view name;
    using payload_type = Payload;
};

// The four of the data layer's sink (app/event_bridge/app_event_sink.hpp).
inline constexpr PageEvent<std::nullptr_t> album_list_changed{"album_list_changed"};
inline constexpr PageEvent<std::nullptr_t> auth_state_changed{"auth_state_changed"};
inline constexpr PageEvent<vantro_core::client::AlbumContentChanged> album_content_changed{"album_content_changed"};
inline constexpr PageEvent<vantro_core::SyncCounts> sync_counts_changed{"sync_counts_changed"};
// The QR sign-in task of start_qr_login, once its code is known.
inline constexpr PageEvent<vantro_core::client::LoginFlowUpdate> login_flow_update{"login_flow_update"};
// The shell, when a running program is started again with vantro: links.
inline constexpr PageEvent<std::vector<std::string>> deep_link_new_url{"deep-link://new-url"};

// The compact JSON text of an event's payload.
template <typename Payload>
[[nodiscard]] std::string payload_text(const PageEvent<Payload>&, const Payload& payload) {
    return vantro_core::json::to_text(vantro_core::json::form::write(payload));
}

// An event as the page's generated types name it.
struct PageEventInfo {
    std::string_view name;
    vantro_core::json::form::Type payload;
};

template <typename Payload>
[[nodiscard]] constexpr PageEventInfo info(const PageEvent<Payload>& event) {
    return {event.name, vantro_core::json::form::type_of<Payload>};
}

inline constexpr std::array page_events{
    info(album_list_changed), info(auth_state_changed), info(album_content_changed),
    info(sync_counts_changed), info(login_flow_update),  info(deep_link_new_url),
};

}  // namespace app_lib::page_contract
