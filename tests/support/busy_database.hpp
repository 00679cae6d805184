// A database that stays busy past the busy timeout, for tests of environmental
// read failures (SQLITE_BUSY).
//
// A second connection on the same file holds it exclusively (an open
// exclusive transaction), so every reader of the connection under test is
// refused with SQLITE_BUSY. Readers of a write-ahead log are never blocked by
// a writer, so the connection under test must be in rollback-journal mode
// (pragma journal_mode = delete), and its busy timeout is best made short.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "tests/support/statement_hook.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantro_test::db {

// Holds the file exclusively from construction to destruction.
class ExclusiveHolder {
public:
    explicit ExclusiveHolder(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "open " << file << ": " << sqlite3_errmsg(db_);
            return;
        }
        if (sqlite3_exec(db_, "begin exclusive", nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "hold " << file << ": " << sqlite3_errmsg(db_);
        }
    }
    ~ExclusiveHolder() {
        sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
    }
    ExclusiveHolder(const ExclusiveHolder&) = delete;
    ExclusiveHolder& operator=(const ExclusiveHolder&) = delete;

private:
    sqlite3* db_ = nullptr;
};

// Busy from one statement on: just before the first statement of
// `connection` whose SQL begins with `sql_prefix` runs, an ExclusiveHolder
// takes the file, until this object goes. The statements before it run
// normally; that one and every later one are refused. The connection must
// hold no lock when that statement starts (no open transaction, no other
// statement still running), or the holder cannot take the file.
class BusyFrom {
public:
    BusyFrom(const vantro_core::db::SharedConnection& connection, std::filesystem::path file, std::string sql_prefix)
        : file_(std::move(file)), hook_(connection, std::move(sql_prefix), [this] { holder_.emplace(file_); }) {}

    // Whether the statement was reached.
    bool fired() const { return hook_.fired() > 0; }

private:
    std::filesystem::path file_;
    std::optional<ExclusiveHolder> holder_;
    StatementHook hook_;  // declared last: removed before the holder lets go
};

}  // namespace vantro_test::db
