/*
 * Registers a trace callback that SQLite calls as a statement starts, and runs the action on the
 * first match. SQLite keeps a bare pointer to the hook, so the destructor unregisters it under the
 * connection lock.
 */
#include "tests/support/statement_hook.hpp"

#include <sqlite3.h>

#include <string_view>

namespace vantro_test::db {

StatementHook::StatementHook(const vantro_core::db::SharedConnection& connection, std::string sql_prefix,
                             std::function<void()> action)
    : connection_(connection), prefix_(std::move(sql_prefix)), action_(std::move(action)) {
    auto locked = connection_.lock();
    sqlite3_trace_v2(locked->raw(), SQLITE_TRACE_STMT, &StatementHook::on_statement, this);
}

StatementHook::~StatementHook() {
    auto locked = connection_.lock();
    sqlite3_trace_v2(locked->raw(), 0, nullptr, nullptr);
}

int StatementHook::on_statement(unsigned type, void* context, void*, void* sql) {
    auto* hook = static_cast<StatementHook*>(context);
    if (type != SQLITE_TRACE_STMT || sql == nullptr || hook->fired_ > 0) return 0;
    // The match is exact in case and spacing: "COMMIT" does not match "commit".
    if (std::string_view(static_cast<const char*>(sql)).starts_with(hook->prefix_)) {
        hook->fired_ = 1;
        hook->action_();
    }
    return 0;
}

}  // namespace vantro_test::db
