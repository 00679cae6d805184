// Fault injection at a chosen point of a database operation: runs an action
// on the thread that runs the operation, just before the first statement
// whose SQL text begins with a given prefix, while that thread holds the
// connection lock. The action must not use the database.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"

#include <functional>
#include <string>

namespace vantro_test::db {

class StatementHook {
public:
    StatementHook(const vantro_core::db::SharedConnection& connection, std::string sql_prefix,
                  std::function<void()> action);
    ~StatementHook();
    StatementHook(const StatementHook&) = delete;
    StatementHook& operator=(const StatementHook&) = delete;

    // How many times the action ran (0 or 1).
    int fired() const { return fired_; }

private:
    static int on_statement(unsigned type, void* context, void* statement, void* sql);

    vantro_core::db::SharedConnection connection_;
    std::string prefix_;
    std::function<void()> action_;
    int fired_ = 0;
};

}  // namespace vantro_test::db
