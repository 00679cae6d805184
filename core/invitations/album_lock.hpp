// The lock that orders every invitation made for one album.
//
// Creating an invitation for an album without a server group makes the
// group on the service, and the album records it only once the answer has
// come. Two such calls at once (two share commands, or a share command and
// the sync engine's put-online step) would each make a group, and the links
// of one would lead to a group that the album never recorded. Holding this
// lock from reading the album until its group is recorded makes the second
// caller read the group the first recorded, and send it.
//
// One lock per (database, album), made on first use and dropped when its
// last holder or waiter leaves. It is held across a request to the service
// (never the database's connection lock: that one is taken and released
// inside). Not re-entrant: a thread that holds it for an album must not ask
// for it again. Any thread.
#pragma once

#include "core/base/ids.hpp"
#include "core/db/sqlite/shared_connection.hpp"

namespace vantro_core::share {

class AlbumInvitationLock {
public:
    // Waits until no other holder has the album's lock, then holds it.
    AlbumInvitationLock(const db::SharedConnection& database, AlbumId album);
    ~AlbumInvitationLock();

    AlbumInvitationLock(const AlbumInvitationLock&) = delete;
    AlbumInvitationLock& operator=(const AlbumInvitationLock&) = delete;

    // How many albums have a lock in use (held or waited for), over every
    // database: what tests read to see that locks do not pile up.
    static std::size_t locks_in_use();

private:
    const void* database_;
    AlbumId album_;
};

}  // namespace vantro_core::share
