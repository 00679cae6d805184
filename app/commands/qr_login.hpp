// Signing this computer in by a device link: the page shows a QR code, a
// phone that is signed in scans it and deposits the account's master secret
// and recovery key on a link channel of the service, sealed for a one-time
// key pair of this flow; the flow polls the channel, opens the deposit,
// recovers the account and registers the device.
//
// At most one flow is current: the login-flow holder keeps its channel id.
// A flow tests the holder before each poll and again once its recovery
// request has returned; when the id is gone (cancel_qr_login, or a newer
// start_qr_login) it ends with null and stores nothing.
//
// Secrets. The link secret key, the opened payload, the decoded master
// secret, the recovery key and every copy of them that the flow makes are
// overwritten with zeros as soon as they have served, whichever way the flow
// ends. The base64 decoder wipes what a failed attempt decoded; the JSON
// reader reads the payload's strings straight into the record, except that a
// string with escapes may leave an outgrown buffer behind (the reader's own).
//
// The QR event is queued by the shell (AppHandle::emit), never refused here:
// a page that never receives it leaves the flow polling until the channel
// expires or the flow is replaced.
#pragma once

#include "app/commands/command_result.hpp"
#include "app/login/login_flow.hpp"
#include "app/shell/app_handle.hpp"
#include "core/base/timestamp.hpp"
#include "core/client/client.hpp"
#include "core/db/front_dao/front_dao.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace app_lib::commands {

// The clocks and the wipe of one flow; tests replace them.
struct QrFlowHooks {
    using Steady = std::chrono::steady_clock;

    // The pacing clock of the one-second schedule, and a wait until a point
    // of it (returns at once for a point already past).
    std::function<Steady::time_point()> now;
    std::function<void(Steady::time_point)> sleep_until;
    // The UTC time compared with the channel's expiry.
    std::function<vantro_core::Timestamp()> utc_now;
    // Overwrites a buffer that held secret material with zeros.
    std::function<void(std::span<std::uint8_t>)> wipe;

    // The real clocks and sodium_memzero.
    [[nodiscard]] static QrFlowHooks real();
};

// The time between two polls of the link channel.
inline constexpr std::chrono::seconds qr_poll_period{1};

// The whole flow (see the header comment): null once the device is
// registered, or when the flow was cancelled or replaced; otherwise the text
// of the step that failed. Blocks for the whole flow (up to the channel's
// expiry): run it as a task of its own. Emits login_flow_update once, after
// the channel exists.
[[nodiscard]] CommandResult start_qr_login(AppHandle& app, const vantro_core::client::Client& client,
                                           const vantro_core::db::front_dao::Dao& dao, login::LoginFlow& state,
                                           const QrFlowHooks& hooks = QrFlowHooks::real());

// Forgets the current flow; null at once. The flow notices at its next test
// of the holder.
[[nodiscard]] CommandResult cancel_qr_login(login::LoginFlow& state);

}  // namespace app_lib::commands
