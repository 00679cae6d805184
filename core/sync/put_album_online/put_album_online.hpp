// The put-album-online step: gives one local album without a server group its
// group per run, through share::give_offline_album_its_group (the service makes the group
// with the invitation; the link is dropped). Idle until the master album is
// online. Archived albums go online too.
//
// Logs "Putting album {} online" (Info, target
// vantro_core::sync::put_album_online) with the album as AlbumId(7). A failed
// request, or an answer that is not a CreateInvitationResponse, ends the pass
// with a ClientError; a refusal of Dao::set_album_web_id ends it with a
// DbError (logged at Warn). In each case the album stays offline and nothing
// is recorded. An album that went meanwhile is logged at Warn and the step is
// idle. The album's invitation lock (core/invitations/album_lock.hpp) orders
// the step against a share command of the same album: an album that the
// command put online while the step waited is left alone (nothing sent, the
// step idle).
#pragma once

#include "core/sync/step.hpp"

namespace vantro_core::sync::put_album_online {

inline constexpr std::string_view log_target = "vantro_core::sync::put_album_online";

[[nodiscard]] StepResult put_album_online(StepContext& ctx);

}  // namespace vantro_core::sync::put_album_online
