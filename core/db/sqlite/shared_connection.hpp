// SharedConnection: the one database connection of the process, behind one
// mutex, in a reference-counted handle. Copies share the connection; it
// closes when the last copy goes.
//
// The connection is opened without SQLite's own serialisation, so the mutex is
// what makes sharing it between threads safe: every statement and every
// transaction runs while its caller holds the lock. The lock is not
// re-entrant, and no caller holds it across a wait (network, timer, another task).
#pragma once

#include "core/db/sqlite/sqlite.hpp"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace vantro_core::db {

// The connection while its lock is held. Releases the lock when it goes.
class LockedConnection {
public:
    Connection& operator*() const { return *connection_; }
    Connection* operator->() const { return connection_; }
    Connection& get() const { return *connection_; }

private:
    friend class SharedConnection;
    LockedConnection(std::shared_ptr<void> keep_alive, std::unique_lock<std::mutex> lock, Connection& connection)
        : keep_alive_(std::move(keep_alive)), lock_(std::move(lock)), connection_(&connection) {}
    std::shared_ptr<void> keep_alive_;  // declared first: the lock is released before the state can go
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
};

class SharedConnection {
public:
    // Opens (creating it when missing) the database file with read-write,
    // create, URI file names and no SQLite-internal mutex; turns extended result
    // codes on, sets a busy timeout of 5000 ms, and runs the connection pragmas:
    // "PRAGMA journal_mode = WAL;" "PRAGMA synchronous = NORMAL;"
    // "PRAGMA foreign_keys = ON;" "PRAGMA temp_store = MEMORY;"
    // "PRAGMA cache_size = -4000;" as one batch. Runs no migration.
    // `app_storage`, when given, becomes the connection's app storage folder
    // (Connection::app_storage_dir); otherwise the environment's is used.
    [[nodiscard]] static std::expected<SharedConnection, DbError> open(const std::filesystem::path& path,
                                                         std::optional<std::filesystem::path> app_storage = {});

    explicit SharedConnection(Connection connection);

    // Waits for the mutex and holds it until the result goes.
    LockedConnection lock() const;

    // At most one sync engine runs on a database: an engine claims the
    // connection when it starts (false: another engine holds it) and releases
    // it when it has stopped. Any thread; no lock.
    bool claim_sync_engine() const;
    void release_sync_engine() const;

    // The connection's app storage folder; needs no lock (fixed at open).
    std::filesystem::path app_storage_dir() const { return state_->connection.app_storage_dir(); }

    // Names the database behind this handle: the same for every copy of it,
    // different for another open connection while this one lives. Any
    // thread; no lock.
    const void* identity() const { return state_.get(); }

private:
    friend class ReadSnapshot;
    struct State {
        explicit State(Connection c) : connection(std::move(c)) {}
        std::mutex mutex;
        Connection connection;
        std::atomic<bool> sync_engine_claimed{false};
        // The thread whose reads the open read snapshot serves (under the mutex).
        std::thread::id read_snapshot_thread;
    };
    std::shared_ptr<State> state_;
};

// The reads one thread makes while a ReadSnapshot lives run in one read
// transaction (Connection::begin_read_snapshot): SQLite's file and WAL read
// locks are taken once for all of them, not once per statement, which is most
// of the cost of a short query. Each call still takes and releases the
// connection lock for its own statements, as without it.
//
// The reads see the database as it was at the first of them, with the
// thread's own changes: the snapshot ends before any statement that may write
// or control a transaction (on any thread), whenever another thread takes the
// connection lock (so no other thread ever runs inside it or waits for it),
// and when the object goes. A snapshot that cannot begin (a refused BEGIN, a
// caller's transaction already open, another snapshot open) leaves the reads
// to run one by one; nesting one in another does nothing.
//
// For a run of short reads that mostly find nothing, such as the sync loop's
// idle cycle; not across a sleep, where the database should be free of it.
class ReadSnapshot {
public:
    explicit ReadSnapshot(const SharedConnection& connection);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;

    // Ends it now (when it is still open).
    void end();

private:
    SharedConnection connection_;
    std::uint64_t number_ = 0;  // 0: this object began none
};

}  // namespace vantro_core::db
