/*
 * Keeps one process-wide table of album locks under a single mutex; constructors wait on a shared
 * condition variable until their entry is free, and destructors free it and wake them.
 */
#include "core/invitations/album_lock.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace vantro_core::share {
namespace {

struct AlbumLockEntry {
    bool held = false;
    std::size_t users = 0;  // the holder and the waiters
};

struct AlbumLocks {
    std::mutex mutex;
    std::condition_variable released;
    std::map<std::pair<const void*, AlbumId>, AlbumLockEntry> entries;
};

AlbumLocks& album_locks() {
    static AlbumLocks locks;
    return locks;
}

}  // namespace

AlbumInvitationLock::AlbumInvitationLock(const db::SharedConnection& database, AlbumId album)
    : database_(database.identity()), album_(album) {
    auto& locks = album_locks();
    std::unique_lock guard(locks.mutex);
    auto& entry = locks.entries[{database_, album_}];
    // Counted before the wait, so a leaving holder takes users from 2 to 1 and the entry this
    // waiter refers to is not erased.
    ++entry.users;
    locks.released.wait(guard, [&] { return !entry.held; });
    entry.held = true;
}

AlbumInvitationLock::~AlbumInvitationLock() {
    auto& locks = album_locks();
    {
        std::lock_guard guard(locks.mutex);
        auto found = locks.entries.find({database_, album_});
        found->second.held = false;
        if (--found->second.users == 0) locks.entries.erase(found);
    }
    // Waiters for all albums share this condition variable, so waking just one could pick another
    // album's waiter and leave the right one asleep.
    locks.released.notify_all();
}

std::size_t AlbumInvitationLock::locks_in_use() {
    auto& locks = album_locks();
    std::lock_guard guard(locks.mutex);
    return locks.entries.size();
}

}  // namespace vantro_core::share
