#include "core/db/sqlite/sqlite.hpp"

#include "core/db/sqlite/statement_cache.hpp"
#include "core/file/app_storage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantro_core::db {
namespace {

// Takes group and other bits off the regular file at `path` when it opens
// with `open_flags` (O_CREAT creates it with mode 0600). Does nothing when it
// cannot be opened: SQLite then reports what it finds.
void make_file_private(const std::string& path, int open_flags) {
    const int fd = ::open(path.c_str(), open_flags | O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0) {
        (void)::fchmod(fd, info.st_mode & 0700);
    }
    ::close(fd);
}

// The database holds the device token, album secrets and file keys, so only
// its owner may read it. SQLite creates the -wal, -shm and -journal files with
// the database file's mode: a database file made private before SQLite opens
// it keeps all of them private under any umask (the process-wide umask is not
// touched, other threads share it). Files left by an earlier run with wider
// bits are tightened. Only a plain file path names a file of ours: "" (a
// temporary database), ":memory:" and "file:" URIs are left to SQLite.
void make_database_files_private(const std::string& path, int flags) {
    if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
    if ((flags & SQLITE_OPEN_READWRITE) == 0) return;
    make_file_private(path, (flags & SQLITE_OPEN_CREATE) != 0 ? O_CREAT : 0);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) make_file_private(path + suffix, O_NOFOLLOW);
}

}  // namespace

// The statements of one connection, by the SQL text they were prepared from:
// those not in use (the least recently given back evicted first beyond the
// capacity) and the texts of those in use. One statement per text is kept:
// a second one, prepared while the first was in use, is finalized when it
// comes back. Each statement kept has the static texts bound to it
// (Statement::bind_static_text), which stay bound while it is idle. Used
// under the connection's lock.
//
// A connection that closes while statements are still out retires its cache
// instead of destroying it: the idle statements are finalized at once, each
// statement still out is finalized when it comes back, and the last one to
// come back deletes the cache.
class StatementCache {
public:
    using KeptTexts = std::vector<std::string_view>;
    struct Taken {
        sqlite3_stmt* stmt = nullptr;
        KeptTexts* kept_texts = nullptr;
    };

    StatementCache() { idle_by_text_.reserve(statement_cache_capacity + 1); }
    ~StatementCache() { clear(); }

    static void retire(std::unique_ptr<StatementCache> cache) {
        cache->clear();
        if (cache->in_use_.empty()) return;
        cache->retired_ = true;
        (void)cache.release();
    }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // An idle statement of this text, now in use; a null statement when there is none.
    Taken take(std::string_view sql) {
        const auto found = idle_by_text_.find(sql);
        if (found == idle_by_text_.end()) return {};
        const auto entry = found->second;
        idle_by_text_.erase(found);
        sqlite3_stmt* stmt = entry->stmt;
        InUse& used = in_use_.emplace(stmt, InUse{std::move(entry->sql), std::move(entry->kept_texts)}).first->second;
        idle_.erase(entry);
        return Taken{stmt, &used.kept_texts};
    }

    // A statement just compiled from this text, now in use.
    KeptTexts* adopt(sqlite3_stmt* stmt, std::string_view sql) {
        return &in_use_.emplace(stmt, InUse{std::string(sql), {}}).first->second.kept_texts;
    }

    // False when the statement is not one of the cache's (the caller finalizes it).
    bool give_back(sqlite3_stmt* stmt) {
        const auto used = in_use_.find(stmt);
        if (used == in_use_.end()) return false;
        std::string sql = std::move(used->second.sql);
        KeptTexts kept_texts = std::move(used->second.kept_texts);
        in_use_.erase(used);
        if (retired_) {
            sqlite3_finalize(stmt);
            if (in_use_.empty()) delete this;
            return true;
        }
        (void)sqlite3_reset(stmt);
        if (idle_by_text_.contains(sql)) {
            sqlite3_finalize(stmt);
            return true;
        }
        clear_bindings_but_kept(stmt, kept_texts);
        idle_.push_front(Idle{std::move(sql), stmt, std::move(kept_texts)});
        idle_by_text_.emplace(idle_.front().sql, idle_.begin());
        if (idle_.size() > statement_cache_capacity) {
            idle_by_text_.erase(idle_.back().sql);
            sqlite3_finalize(idle_.back().stmt);
            idle_.pop_back();
        }
        return true;
    }

    void clear() {
        idle_by_text_.clear();
        for (Idle& entry : idle_) sqlite3_finalize(entry.stmt);
        idle_.clear();
    }

private:
    // No borrowed bytes stay referenced by an idle statement; the static
    // texts stay bound (a new binding of any parameter, NULL included, may
    // make SQLite compile the statement again).
    static void clear_bindings_but_kept(sqlite3_stmt* stmt, const KeptTexts& kept_texts) {
        if (std::ranges::all_of(kept_texts, [](std::string_view text) { return text.data() == nullptr; })) {
            (void)sqlite3_clear_bindings(stmt);
            return;
        }
        const int count = sqlite3_bind_parameter_count(stmt);
        for (int index = 1; index <= count; ++index) {
            const auto at = static_cast<std::size_t>(index - 1);
            if (at >= kept_texts.size() || kept_texts[at].data() == nullptr) (void)sqlite3_bind_null(stmt, index);
        }
    }

    struct Idle {
        std::string sql;
        sqlite3_stmt* stmt;
        KeptTexts kept_texts;
    };
    struct InUse {
        std::string sql;
        KeptTexts kept_texts;
    };
    std::list<Idle> idle_;  // most recently given back first
    // Keys view the entries' texts, which stay put while the entry lives.
    std::unordered_map<std::string_view, std::list<Idle>::iterator> idle_by_text_;
    // Its nodes stay put: a statement in use points at its kept texts.
    std::unordered_map<sqlite3_stmt*, InUse> in_use_;
    bool retired_ = false;
};

namespace {

// Hands the statement back to its connection's cache, or finalizes it.
void release_statement(StatementCache* cache, sqlite3_stmt* stmt) {
    if (stmt == nullptr) return;
    if (cache == nullptr || !cache->give_back(stmt)) sqlite3_finalize(stmt);
}



bool is_blank(const char* from, const char* to) {
    return std::all_of(from, to, [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; });
}

// Whether a read snapshot stays open across the statement: a read-only query
// (SELECT, WITH, VALUES or a read-only PRAGMA). SQLite counts transaction
// statements as read-only too, hence the look at the verb.
bool keeps_read_snapshot(sqlite3_stmt* stmt) {
    if (sqlite3_stmt_readonly(stmt) == 0) return false;
    const char* sql = sqlite3_sql(stmt);
    if (sql == nullptr) return false;
    std::string_view text(sql);
    const auto start = text.find_first_not_of(" \n\t\r");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    for (std::string_view verb : {"select", "with", "values", "pragma"}) {
        if (text.size() >= verb.size() &&
            std::equal(verb.begin(), verb.end(), text.begin(),
                       [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
            return true;
        }
    }
    return false;
}

// The snapshot's own statements, spelled apart from the callers' "BEGIN
// DEFERRED" and "COMMIT" so that a trace of the callers' transactions does
// not see them.
constexpr std::string_view read_snapshot_begin = "begin deferred";
constexpr std::string_view read_snapshot_commit = "commit";

}  // namespace

void clear_statement_cache(Connection& connection) {
    if (connection.cache_) connection.cache_->clear();
}

std::string_view value_type_name(ValueType type) {
    switch (type) {
        case ValueType::Null: return "Null";
        case ValueType::Integer: return "Integer";
        case ValueType::Real: return "Real";
        case ValueType::Text: return "Text";
        case ValueType::Blob: return "Blob";
    }
    return "Null";
}

ConversionError invalid_type(ValueType found) {
    return ConversionError{ConversionKind::InvalidType,
                           fmt::format("invalid column type {}", value_type_name(found))};
}

ValueRef ValueRef::from_sqlite(sqlite3_value* value) {
    ValueRef v;
    switch (sqlite3_value_type(value)) {
        case SQLITE_INTEGER:
            v.type = ValueType::Integer;
            v.integer = sqlite3_value_int64(value);
            break;
        case SQLITE_FLOAT:
            v.type = ValueType::Real;
            v.real = sqlite3_value_double(value);
            break;
        case SQLITE_TEXT: {
            v.type = ValueType::Text;
            const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
            const int size = sqlite3_value_bytes(value);
            if (text != nullptr) v.text = std::string_view(text, static_cast<std::size_t>(size));
            break;
        }
        case SQLITE_BLOB: {
            v.type = ValueType::Blob;
            const auto* blob = static_cast<const std::uint8_t*>(sqlite3_value_blob(value));
            const int size = sqlite3_value_bytes(value);
            if (blob != nullptr) v.blob = std::span<const std::uint8_t>(blob, static_cast<std::size_t>(size));
            break;
        }
        default: v.type = ValueType::Null; break;
    }
    return v;
}

std::expected<std::string, ConversionError> SqlRead<std::string>::read(const ValueRef& v) {
    if (v.type != ValueType::Text) return std::unexpected(invalid_type(v.type));
    if (auto bad = invalid_utf8_offset(v.text)) {
        return std::unexpected(
            ConversionError{ConversionKind::Invalid, fmt::format("invalid utf-8 sequence from index {}", *bad)});
    }
    return std::string(v.text);
}

std::expected<void, DbError> SqlBind<SqlValue>::bind(Statement& s, int index, const SqlValue& value) {
    struct Visitor {
        Statement& s;
        int index;
        std::expected<void, DbError> operator()(SqlNull) const { return s.bind_null(index); }
        std::expected<void, DbError> operator()(std::int64_t v) const { return s.bind_int64(index, v); }
        std::expected<void, DbError> operator()(double v) const { return s.bind_double(index, v); }
        std::expected<void, DbError> operator()(const std::string& v) const { return s.bind_text(index, v); }
        std::expected<void, DbError> operator()(const std::vector<std::uint8_t>& v) const {
            return s.bind_blob(index, v);
        }
    };
    return std::visit(Visitor{s, index}, value);
}

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      kept_texts_(std::exchange(other.kept_texts_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release_statement(cache_, stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
        cache_ = std::exchange(other.cache_, nullptr);
        kept_texts_ = std::exchange(other.kept_texts_, nullptr);
    }
    return *this;
}

Statement::~Statement() { release_statement(cache_, stmt_); }

DbError Statement::error_from(int rc) const {
    return DbError::sqlite(rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name == nullptr ? std::string_view{} : std::string_view(name);
}

std::optional<int> Statement::column_index(std::string_view name) const {
    const int count = column_count();
    for (int i = 0; i < count; ++i) {
        if (column_name(i) == name) return i;
    }
    return std::nullopt;
}

std::expected<void, DbError> Statement::bind_null(int index) {
    forget_kept_text(index);
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_int64(int index, std::int64_t value) {
    forget_kept_text(index);
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_double(int index, double value) {
    forget_kept_text(index);
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_text(int index, std::string_view value) {
    forget_kept_text(index);
    // An empty view may hold a null pointer, which SQLite would bind as NULL.
    const char* data = value.data() != nullptr ? value.data() : "";
    const int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
    forget_kept_text(index);
    const int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_borrowed_blob(int index, std::span<const std::uint8_t> value) {
    forget_kept_text(index);
    const int rc = value.empty() ? sqlite3_bind_zeroblob(stmt_, index, 0)
                                 : sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_STATIC);
    if (rc != SQLITE_OK) return std::unexpected(error_from(rc));
    return {};
}

std::expected<void, DbError> Statement::bind_static_text(int index, std::string_view text) {
    const char* data = text.data() != nullptr ? text.data() : "";
    const auto at = static_cast<std::size_t>(index - 1);
    if (kept_texts_ != nullptr && index >= 1 && at < kept_texts_->size() && (*kept_texts_)[at].data() == data &&
        (*kept_texts_)[at].size() == text.size()) {
        return {};
    }
    const int rc = sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK) {
        forget_kept_text(index);
        return std::unexpected(error_from(rc));
    }
    if (kept_texts_ != nullptr) {
        if (kept_texts_->size() <= at) kept_texts_->resize(at + 1);
        (*kept_texts_)[at] = std::string_view(data, text.size());
    }
    return {};
}

void Statement::forget_kept_text(int index) {
    if (kept_texts_ == nullptr || index < 1) return;
    const auto at = static_cast<std::size_t>(index - 1);
    if (at < kept_texts_->size()) (*kept_texts_)[at] = {};
}

std::expected<bool, DbError> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_from(rc));
}

std::expected<int, DbError> Statement::run() {
    for (;;) {
        auto stepped = step();
        if (!stepped) return std::unexpected(std::move(stepped).error());
        if (!*stepped) break;
    }
    return sqlite3_changes(db_);
}

ValueRef Statement::value(int index) const {
    // One look-up of the column's value, then reads of that value: the column
    // functions would each look the column up again. The value is only used
    // under the connection's lock, before the next step.
    return ValueRef::from_sqlite(sqlite3_column_value(stmt_, index));
}

// ---- Row --------------------------------------------------------------------

std::expected<ValueRef, DbError> Row::value(int index) const {
    if (index < 0 || index >= statement_->column_count()) {
        return std::unexpected(DbError::conversion_failure(
            "#" + std::to_string(index),
            ConversionError{ConversionKind::NoSuchColumn,
                            fmt::format("no column at index {} (the result has {})", index,
                                        statement_->column_count())}));
    }
    return statement_->value(index);
}

std::expected<ValueRef, DbError> Row::value(std::string_view name) const {
    auto index = statement_->column_index(name);
    if (!index) {
        return std::unexpected(DbError::conversion_failure(
            std::string(name), ConversionError{ConversionKind::NoSuchColumn, "no such column in the result"}));
    }
    return statement_->value(*index);
}

std::string Row::column_label(int index) const {
    auto name = statement_->column_name(index);
    if (name.empty()) return "#" + std::to_string(index);
    return std::string(name);
}

// ---- Connection ---------------------------------------------------------------

std::expected<Connection, DbError> Connection::open(const std::filesystem::path& path, int flags) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) {
        return std::unexpected(DbError::invalid_path(to_utf8_lossy(native)));
    }
    make_database_files_private(native, flags);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError error = db != nullptr ? DbError::sqlite(rc & 0xff, sqlite3_extended_errcode(db), sqlite3_errmsg(db))
                                      : DbError::sqlite(rc & 0xff, rc, sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return std::unexpected(std::move(error));
    }
    return Connection(db);
}

Connection::Connection(sqlite3* db) : db_(db), cache_(std::make_unique<StatementCache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      cache_(std::move(other.cache_)),
      app_storage_(std::move(other.app_storage_)),
      temp_tables_(std::move(other.temp_tables_)),
      read_snapshot_(std::exchange(other.read_snapshot_, 0)),
      read_snapshots_begun_(other.read_snapshots_begun_) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
        app_storage_ = std::move(other.app_storage_);
        temp_tables_ = std::move(other.temp_tables_);
        read_snapshot_ = std::exchange(other.read_snapshot_, 0);
        read_snapshots_begun_ = other.read_snapshots_begun_;
    }
    return *this;
}

// The cached statements are finalized before the connection closes.
void Connection::close() {
    if (cache_) StatementCache::retire(std::move(cache_));
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::filesystem::path Connection::app_storage_dir() const {
    return app_storage_ ? *app_storage_ : file::app_storage_dir();
}

Connection::~Connection() { close(); }

DbError Connection::error_from(int rc) const {
    return DbError::sqlite(rc & 0xff, sqlite3_extended_errcode(db_), sqlite3_errmsg(db_));
}

std::expected<Statement, DbError> Connection::prepare(std::string_view sql) {
    StatementCache* cache = cache_.get();
    if (cache != nullptr) {
        if (const auto cached = cache->take(sql); cached.stmt != nullptr) {
            Statement statement(db_, cached.stmt, cache, cached.kept_texts);
            if (read_snapshot_ != 0 && !keeps_read_snapshot(cached.stmt)) end_read_snapshot();
            return statement;
        }
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                      cache != nullptr ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(error_from(rc));
    }
    if (stmt == nullptr) {
        return std::unexpected(DbError::sqlite(SQLITE_MISUSE, SQLITE_MISUSE, "no statement in the SQL text"));
    }
    Statement statement(db_, stmt, cache, cache != nullptr ? cache->adopt(stmt, sql) : nullptr);
    if (read_snapshot_ != 0 && !keeps_read_snapshot(stmt)) end_read_snapshot();
    return statement;
}

std::expected<void, DbError> Connection::execute_batch(std::string_view sql) {
    if (read_snapshot_ != 0) end_read_snapshot();
    StatementCache* cache = cache_.get();
    if (cache != nullptr) {
        if (const auto cached = cache->take(sql); cached.stmt != nullptr) {
            Statement statement(db_, cached.stmt, cache, cached.kept_texts);
            if (auto ran = statement.run(); !ran) return std::unexpected(std::move(ran).error());
            return {};
        }
    }
    const char* cursor = sql.data();
    const char* end = sql.data() + sql.size();
    while (cursor < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &stmt, &tail);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            return std::unexpected(error_from(rc));
        }
        if (stmt == nullptr) break;  // only blanks or comments are left
        // A batch that is this one statement is kept for its next run.
        const bool kept = cache != nullptr && cursor == sql.data() && is_blank(tail, end);
        Statement statement(db_, stmt, kept ? cache : nullptr, kept ? cache->adopt(stmt, sql) : nullptr);
        if (auto ran = statement.run(); !ran) return std::unexpected(std::move(ran).error());
        cursor = tail;
    }
    return {};
}

bool Connection::is_autocommit() const { return read_snapshot_ != 0 || sqlite3_get_autocommit(db_) != 0; }

std::uint64_t Connection::begin_read_snapshot() {
    if (read_snapshot_ != 0 || sqlite3_get_autocommit(db_) == 0) return 0;
    if (!execute_batch(read_snapshot_begin)) return 0;
    read_snapshot_ = ++read_snapshots_begun_;
    return read_snapshot_;
}

void Connection::end_read_snapshot() {
    if (read_snapshot_ == 0) return;
    read_snapshot_ = 0;
    if (sqlite3_get_autocommit(db_) != 0) return;
    if (!execute_batch(read_snapshot_commit)) rollback_if_in_transaction(*this);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// ---- Transaction --------------------------------------------------------------

void rollback_if_in_transaction(Connection& connection) {
    if (!connection.is_autocommit()) {
        (void)connection.execute_batch("ROLLBACK");
    }
}

std::expected<Transaction, DbError> Transaction::begin(Connection& connection) {
    if (auto begun = connection.execute_batch("BEGIN DEFERRED"); !begun) {
        return std::unexpected(std::move(begun).error());
    }
    return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept
    : connection_(other.connection_), done_(std::exchange(other.done_, true)) {}

Transaction::~Transaction() {
    if (!done_) rollback_if_in_transaction(*connection_);
}

std::expected<void, DbError> Transaction::commit() {
    auto committed = connection_->execute_batch("COMMIT");
    if (committed) done_ = true;
    return committed;
}

}  // namespace vantro_core::db
