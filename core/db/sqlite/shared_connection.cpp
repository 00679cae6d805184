/*
 * Configures a database connection before any other thread can reach it, then moves it into the
 * shared state, where statements run on it under the mutex. Taking the lock is also the point
 * where another thread's read snapshot ends, so a snapshot object must expect its snapshot to be
 * gone already.
 */
#include "core/db/sqlite/shared_connection.hpp"

namespace vantro_core::db {
namespace {

constexpr int open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
constexpr int busy_timeout_ms = 5000;

// A negative cache_size counts KiB, so -4000 is about 4 MB.
constexpr std::string_view connection_pragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA temp_store = MEMORY;"
    "PRAGMA cache_size = -4000;";

}  // namespace

std::expected<SharedConnection, DbError> SharedConnection::open(const std::filesystem::path& path,
                                                               std::optional<std::filesystem::path> app_storage) {
    auto connection = Connection::open(path, open_flags);
    if (!connection) return std::unexpected(std::move(connection).error());
    if (app_storage) connection->set_app_storage_dir(std::move(*app_storage));
    sqlite3_extended_result_codes(connection->raw(), 1);
    if (const int rc = sqlite3_busy_timeout(connection->raw(), busy_timeout_ms); rc != SQLITE_OK) {
        return std::unexpected(connection->error_from(rc));
    }
    if (auto pragmas = connection->execute_batch(connection_pragmas); !pragmas) {
        return std::unexpected(std::move(pragmas).error());
    }
    return SharedConnection(std::move(*connection));
}

SharedConnection::SharedConnection(Connection connection)
    : state_(std::make_shared<State>(std::move(connection))) {}

LockedConnection SharedConnection::lock() const {
    std::unique_lock lock(state_->mutex);
    Connection& connection = state_->connection;
    // A thread locks anew for each of its reads, so its own snapshot has to survive this check.
    if (connection.read_snapshot() != 0 && state_->read_snapshot_thread != std::this_thread::get_id()) {
        connection.end_read_snapshot();
    }
    return LockedConnection(state_, std::move(lock), connection);
}

ReadSnapshot::ReadSnapshot(const SharedConnection& connection) : connection_(connection) {
    auto locked = connection_.lock();
    number_ = locked->begin_read_snapshot();
    if (number_ != 0) connection_.state_->read_snapshot_thread = std::this_thread::get_id();
}

ReadSnapshot::~ReadSnapshot() { end(); }

void ReadSnapshot::end() {
    if (number_ == 0) return;
    auto locked = connection_.lock();
    // The snapshot may have ended early: if number 3 ended on a write and this thread then began
    // 4, 3 no longer matches and 4 stays open.
    if (locked->read_snapshot() == number_) locked->end_read_snapshot();
    number_ = 0;
}

bool SharedConnection::claim_sync_engine() const {
    bool expected = false;
    // The strong form has no spurious failures, so false means the claim was taken.
    return state_->sync_engine_claimed.compare_exchange_strong(expected, true);
}

void SharedConnection::release_sync_engine() const { state_->sync_engine_claimed.store(false); }

}  // namespace vantro_core::db
