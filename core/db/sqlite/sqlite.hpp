// A thin RAII layer over SQLite: a connection, statements that are prepared
// for one use and go back to their connection's statement cache when they go
// (core/db/sqlite/statement_cache.hpp), numbered parameters (?1, ?2, ...),
// column reads by position or name with typed conversions, batches of
// statements, and a transaction guard.
//
// Nothing here locks: a Connection is used by one thread at a time (the
// SharedConnection mutex sees to that), and its statements must not outlive it.
//
// Conversions: SqlBind<T> binds a value of type T to one parameter, SqlRead<T>
// reads one column value as T. This header gives the plain types (integers,
// flags, text, byte strings, paths, optional values, NULL, SqlValue);
// core/db/sqlite/sql_value.hpp adds the program's own value types.
#pragma once

#include "core/base/db_error.hpp"
#include "core/text/utf8.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vantro_core::db {

// The shared UTF-8 rules (core/text/utf8.hpp) under the names the database
// code uses: well-formed text, the offset of the first ill-formed byte, and
// the bytes with each maximal ill-formed subpart replaced by one U+FFFD.
inline bool is_valid_utf8(std::string_view text) { return text::utf8::is_valid(text); }
[[nodiscard]] inline std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
    return text::utf8::first_invalid_offset(text);
}
inline std::string to_utf8_lossy(std::string_view bytes) { return text::utf8::to_valid_lossy(bytes); }

// The storage class of one SQL value.
enum class ValueType { Null, Integer, Real, Text, Blob };

// "Null", "Integer", "Real", "Text", "Blob".
std::string_view value_type_name(ValueType type);

// One SQL value as SQLite holds it. The text and blob views point into
// SQLite's memory and stay valid only until the statement steps again or goes.
struct ValueRef {
    ValueType type = ValueType::Null;
    std::int64_t integer = 0;
    double real = 0.0;
    std::string_view text;
    std::span<const std::uint8_t> blob;

    static ValueRef from_sqlite(sqlite3_value* value);
};

// The error of a reader given a value of the wrong storage class.
ConversionError invalid_type(ValueType found);

// An owned SQL value, for parameter lists whose types are only known at run time.
struct SqlNull {
    friend bool operator==(const SqlNull&, const SqlNull&) = default;
};
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

class Statement;
class StatementCache;

// Binds a T to one numbered parameter:
//   static std::expected<void, DbError> bind(Statement&, int index, const T&);
template <typename T, typename Enable = void>
struct SqlBind;

// Reads a T from one SQL value:
//   static std::expected<T, ConversionError> read(const ValueRef&);
template <typename T, typename Enable = void>
struct SqlRead;

// A prepared statement. When the object goes it is reset and handed back to
// its connection's statement cache, or finalized when the cache does not keep it.
class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    int parameter_count() const;
    int column_count() const;
    std::string_view column_name(int index) const;
    [[nodiscard]] std::optional<int> column_index(std::string_view name) const;

    // Binding primitives; index counts from 1.
    [[nodiscard]] std::expected<void, DbError> bind_null(int index);
    [[nodiscard]] std::expected<void, DbError> bind_int64(int index, std::int64_t value);
    [[nodiscard]] std::expected<void, DbError> bind_double(int index, double value);
    [[nodiscard]] std::expected<void, DbError> bind_text(int index, std::string_view value);
    // Binds a text of static storage duration (an enumeration's text) without
    // a copy. A statement from the cache that still holds this very text at
    // this parameter from its last use is not bound again: SQLite compiles a
    // statement anew after any new binding of a parameter whose value its
    // query plan looked at (a term "status = ?2" that may use a partial index
    // "where status = 'healthy'"), so binding the same status at every use
    // would compile the statement at every use.
    [[nodiscard]] std::expected<void, DbError> bind_static_text(int index, std::string_view text);
    // An empty byte string binds a zero-length BLOB, never NULL.
    [[nodiscard]] std::expected<void, DbError> bind_blob(int index, std::span<const std::uint8_t> value);
    // As bind_blob, without SQLite's own copy of the bytes: they must stay
    // alive and unchanged until the statement is finalized or the parameter
    // bound anew (a reset keeps the binding). For payloads of megabytes,
    // where the copy (and its freshly faulted buffer) costs more than the
    // write itself.
    [[nodiscard]] std::expected<void, DbError> bind_borrowed_blob(int index, std::span<const std::uint8_t> value);

    template <typename T>
    [[nodiscard]] std::expected<void, DbError> bind(int index, const T& value) {
        return SqlBind<std::decay_t<T>>::bind(*this, index, value);
    }

    // Binds the values to ?1, ?2, ... in order. The statement must have exactly
    // as many parameters as values are given, else nothing is bound and the
    // error reports the statement's count as found and the values as expected.
    template <typename... Ts>
    [[nodiscard]] std::expected<void, DbError> bind_all(const Ts&... values) {
        if (parameter_count() != static_cast<int>(sizeof...(Ts))) {
            return std::unexpected(DbError::parameter_count(parameter_count(), static_cast<int>(sizeof...(Ts))));
        }
        std::expected<void, DbError> result;
        int index = 0;
        // Stops at the first failing bind.
        ((result = result ? bind(++index, values) : result), ...);
        return result;
    }

    template <typename... Ts>
    [[nodiscard]] std::expected<void, DbError> bind_tuple(const std::tuple<Ts...>& values) {
        return std::apply([this](const auto&... v) { return bind_all(v...); }, values);
    }

    // Steps once: true when a row is ready, false when the statement is done.
    [[nodiscard]] std::expected<bool, DbError> step();
    // Steps to the end, skipping any rows; gives the number of rows changed.
    [[nodiscard]] std::expected<int, DbError> run();

    // The value of a column of the current row; the index must be valid.
    ValueRef value(int index) const;

    sqlite3_stmt* raw() const { return stmt_; }

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt, StatementCache* cache, std::vector<std::string_view>* kept_texts)
        : db_(db), stmt_(stmt), cache_(cache), kept_texts_(kept_texts) {}
    DbError error_from(int rc) const;
    // The parameter no longer holds a kept static text.
    void forget_kept_text(int index);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* cache_ = nullptr;  // the connection's, where the statement goes back
    // The static texts bound, by parameter index from 1 (an empty view: none),
    // kept by the cache with the statement; null for a statement it does not keep.
    std::vector<std::string_view>* kept_texts_ = nullptr;
};

// The current row of a statement, read by position (from 0) or by column name.
class Row {
public:
    explicit Row(const Statement& statement) : statement_(&statement) {}

    int column_count() const { return statement_->column_count(); }

    [[nodiscard]] std::expected<ValueRef, DbError> value(int index) const;
    [[nodiscard]] std::expected<ValueRef, DbError> value(std::string_view name) const;

    template <typename T>
    [[nodiscard]] std::expected<T, DbError> get(int index) const {
        if (!has_column(index)) return std::unexpected(value(index).error());
        auto converted = SqlRead<T>::read(statement_->value(index));
        if (!converted) return std::unexpected(DbError::conversion_failure(column_label(index), converted.error()));
        return std::move(*converted);
    }

    template <typename T>
    [[nodiscard]] std::expected<T, DbError> get(std::string_view name) const {
        auto v = value(name);
        if (!v) return std::unexpected(std::move(v).error());
        auto converted = SqlRead<T>::read(*v);
        if (!converted) return std::unexpected(DbError::conversion_failure(std::string(name), converted.error()));
        return std::move(*converted);
    }

private:
    friend class RowReader;
    bool has_column(int index) const { return index >= 0 && index < statement_->column_count(); }
    std::string column_label(int index) const;
    const Statement* statement_;
};

// Reads several columns of one row, keeping the first error: each get gives
// the value, or a default value once something failed. Lets a record be
// built in one aggregate initialisation and checked once.
class RowReader {
public:
    explicit RowReader(const Row& row) : row_(row) {}

    template <typename T, typename Column>
    T get(Column column) {
        if (error_) return T{};
        if constexpr (std::is_same_v<Column, int>) {
            // Row::get by position, without carrying the value through its result.
            if (!row_.has_column(column)) {
                error_ = row_.value(column).error();
                return T{};
            }
            auto converted = SqlRead<T>::read(row_.statement_->value(column));
            if (!converted) {
                error_ = DbError::conversion_failure(row_.column_label(column), std::move(converted).error());
                return T{};
            }
            return std::move(*converted);
        } else {
            auto v = row_.get<T>(column);
            if (!v) {
                error_ = std::move(v).error();
                return T{};
            }
            return std::move(*v);
        }
    }

    const std::optional<DbError>& error() const { return error_; }

private:
    const Row& row_;
    std::optional<DbError> error_;
};

// One SQLite connection, closed when the object goes.
class Connection {
public:
    // Opens the database at `path` with the given sqlite3_open_v2 flags. A path
    // holding a NUL byte cannot be passed to SQLite. Opened for writing, a
    // plain file path (not "", ":memory:" or a "file:" URI) is private to its
    // owner: a new database file is created with mode 0600 (so SQLite gives
    // its -wal and -shm files the same), and an existing one, with its -wal,
    // -shm and -journal files, loses its group and other bits.
    [[nodiscard]] static std::expected<Connection, DbError> open(const std::filesystem::path& path, int flags);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Compiles the first statement of `sql`.
    [[nodiscard]] std::expected<Statement, DbError> prepare(std::string_view sql);

    // Runs every statement of `sql` in order, stepping each to its end; stops
    // at the first failure. Changes of the statements before it stay.
    [[nodiscard]] std::expected<void, DbError> execute_batch(std::string_view sql);

    // Prepares one statement, binds the values to ?1.. and runs it to its
    // end; gives the number of rows changed.
    template <typename... Ts>
    [[nodiscard]] std::expected<int, DbError> execute(std::string_view sql, const Ts&... values) {
        auto statement = prepare(sql);
        if (!statement) return std::unexpected(std::move(statement).error());
        if (auto bound = statement->bind_all(values...); !bound) return std::unexpected(std::move(bound).error());
        return statement->run();
    }

    // True when no transaction of a caller is open (the connection's own read
    // snapshot, below, is none).
    bool is_autocommit() const;
    std::int64_t last_insert_rowid() const;

    // The error SQLite reports for the last failed call, with `rc` as the code.
    DbError error_from(int rc) const;

    sqlite3* raw() const { return db_; }

    // The app storage folder of this database: the copies the program writes
    // for it that belong in no user folder. Unless set, the environment's
    // (file::app_storage_dir(), read at each call). Set it before the
    // connection is shared; it never changes afterwards, so any holder may
    // read it.
    std::filesystem::path app_storage_dir() const;
    void set_app_storage_dir(std::filesystem::path folder) { app_storage_ = std::move(folder); }

    // A temporary table lasts as long as its connection: a caller that makes
    // one on first use marks it made (once it is committed) and asks here
    // before making it again.
    bool temp_table_made(std::string_view name) const { return temp_tables_.contains(name); }
    void mark_temp_table_made(std::string_view name) { temp_tables_.emplace(name); }

    // The read snapshot: a read transaction the connection begins for its
    // holder (db::ReadSnapshot, core/db/sqlite/shared_connection.hpp), so that
    // consecutive reads take SQLite's file and WAL read locks once instead of
    // once per statement. Only reads keep it: any statement that may write or
    // control a transaction, and any batch, ends it before it runs, so it
    // never holds a write or a caller's transaction, and their changes never
    // wait for it. Ending it commits, and rolls back when the commit fails
    // (it holds no change either way).
    //
    // Begins one when none is open and no caller's transaction is; answers
    // its number (never 0), or 0 when it began none (a failed BEGIN leaves
    // the reads to run one by one, as before).
    [[nodiscard]] std::uint64_t begin_read_snapshot();
    // The number of the open snapshot; 0 when none is open.
    std::uint64_t read_snapshot() const { return read_snapshot_; }
    void end_read_snapshot();

private:
    friend void clear_statement_cache(Connection& connection);
    explicit Connection(sqlite3* db);
    void close();

    sqlite3* db_ = nullptr;
    // On the heap so that statements keep their pointer to it when the
    // connection object moves.
    std::unique_ptr<StatementCache> cache_;
    std::optional<std::filesystem::path> app_storage_;
    std::set<std::string, std::less<>> temp_tables_;
    std::uint64_t read_snapshot_ = 0;
    std::uint64_t read_snapshots_begun_ = 0;
};

// A transaction begun with "BEGIN DEFERRED". Unless commit() succeeded, the
// guard runs "ROLLBACK" when it goes (only while SQLite is still inside a
// transaction; a failing rollback is ignored).
class Transaction {
public:
    [[nodiscard]] static std::expected<Transaction, DbError> begin(Connection& connection);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    // "COMMIT". On failure the transaction is still rolled back by the guard.
    [[nodiscard]] std::expected<void, DbError> commit();

    Connection& connection() const { return *connection_; }

private:
    explicit Transaction(Connection& connection) : connection_(&connection) {}
    Connection* connection_;
    bool done_ = false;
};

// Runs "ROLLBACK" when SQLite is inside a transaction; ignores a failure.
void rollback_if_in_transaction(Connection& connection);

// ---- Conversions of plain types -------------------------------------------

template <typename T>
inline constexpr bool is_plain_integer_v = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// Integers: SQL INTEGER. An unsigned value above 2^63 - 1 cannot be bound.
template <typename T>
struct SqlBind<T, std::enable_if_t<is_plain_integer_v<T>>> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, T value) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
            if (value > static_cast<T>(std::numeric_limits<std::int64_t>::max())) {
                return std::unexpected(DbError::conversion_failure(
                    "?" + std::to_string(index),
                    ConversionError{ConversionKind::OutOfRange,
                                    "value " + std::to_string(value) + " is out of the signed 64-bit range"}));
            }
        }
        return s.bind_int64(index, static_cast<std::int64_t>(value));
    }
};

// Integers are read from INTEGER only; a number that does not fit the type
// (a negative one into an unsigned type, for one) is out of range.
template <typename T>
struct SqlRead<T, std::enable_if_t<is_plain_integer_v<T>>> {
    [[nodiscard]] static std::expected<T, ConversionError> read(const ValueRef& v) {
        if (v.type != ValueType::Integer) return std::unexpected(invalid_type(v.type));
        if (!std::in_range<T>(v.integer)) {
            return std::unexpected(
                ConversionError{ConversionKind::OutOfRange, "integer " + std::to_string(v.integer) + " out of range"});
        }
        return static_cast<T>(v.integer);
    }
};

// Flags: 1 and 0; reading gives true for any non-zero INTEGER.
template <>
struct SqlBind<bool> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, bool value) {
        return s.bind_int64(index, value ? 1 : 0);
    }
};
template <>
struct SqlRead<bool> {
    [[nodiscard]] static std::expected<bool, ConversionError> read(const ValueRef& v) {
        if (v.type != ValueType::Integer) return std::unexpected(invalid_type(v.type));
        return v.integer != 0;
    }
};

template <>
struct SqlBind<double> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, double value) {
        return s.bind_double(index, value);
    }
};

// Text: SQL TEXT (UTF-8). Reading requires TEXT holding valid UTF-8.
template <>
struct SqlBind<std::string_view> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, std::string_view value) {
        return s.bind_text(index, value);
    }
};
template <>
struct SqlBind<std::string> : SqlBind<std::string_view> {};
template <>
struct SqlBind<const char*> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const char* value) {
        return s.bind_text(index, value);
    }
};
template <>
struct SqlRead<std::string> {
    [[nodiscard]] static std::expected<std::string, ConversionError> read(const ValueRef& v);
};

// Byte strings: SQL BLOB.
template <>
struct SqlBind<std::span<const std::uint8_t>> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, std::span<const std::uint8_t> value) {
        return s.bind_blob(index, value);
    }
};
// Byte strings bound without a copy (Statement::bind_borrowed_blob): for
// Connection::execute, where the bytes outlive the statement by construction.
struct BorrowedBlob {
    std::span<const std::uint8_t> bytes;
};
template <>
struct SqlBind<BorrowedBlob> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const BorrowedBlob& value) {
        return s.bind_borrowed_blob(index, value.bytes);
    }
};
template <>
struct SqlBind<std::vector<std::uint8_t>> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const std::vector<std::uint8_t>& value) {
        return s.bind_blob(index, value);
    }
};
template <>
struct SqlRead<std::vector<std::uint8_t>> {
    [[nodiscard]] static std::expected<std::vector<std::uint8_t>, ConversionError> read(const ValueRef& v) {
        if (v.type != ValueType::Blob) return std::unexpected(invalid_type(v.type));
        return std::vector<std::uint8_t>(v.blob.begin(), v.blob.end());
    }
};

// Paths: SQL TEXT. A path whose bytes are not UTF-8 is written with one U+FFFD
// in place of each maximal ill-formed subpart; reading requires valid UTF-8 TEXT.
template <>
struct SqlBind<std::filesystem::path> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const std::filesystem::path& value) {
        return s.bind_text(index, to_utf8_lossy(value.native()));
    }
};
template <>
struct SqlRead<std::filesystem::path> {
    [[nodiscard]] static std::expected<std::filesystem::path, ConversionError> read(const ValueRef& v) {
        auto text = SqlRead<std::string>::read(v);
        if (!text) return std::unexpected(std::move(text).error());
        return std::filesystem::path(std::move(*text));
    }
};

// NULL.
template <>
struct SqlBind<SqlNull> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, SqlNull) { return s.bind_null(index); }
};
template <>
struct SqlBind<std::nullopt_t> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, std::nullopt_t) { return s.bind_null(index); }
};

// Optional values: NULL when absent; NULL reads as none.
template <typename T>
struct SqlBind<std::optional<T>> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const std::optional<T>& value) {
        if (!value) return s.bind_null(index);
        return SqlBind<T>::bind(s, index, *value);
    }
};
template <typename T>
struct SqlRead<std::optional<T>> {
    [[nodiscard]] static std::expected<std::optional<T>, ConversionError> read(const ValueRef& v) {
        if (v.type == ValueType::Null) return std::optional<T>{};
        auto inner = SqlRead<T>::read(v);
        if (!inner) return std::unexpected(std::move(inner).error());
        return std::optional<T>(std::move(*inner));
    }
};

// Owned values of any storage class.
template <>
struct SqlBind<SqlValue> {
    [[nodiscard]] static std::expected<void, DbError> bind(Statement& s, int index, const SqlValue& value);
};

}  // namespace vantro_core::db
