// Fault injection for database tests: statements that the database refuses.
//
// While a RefusedStatements lives, SQLite's authorizer of the connection
// refuses every statement that touches what the rule names, so preparing it
// fails (SQLITE_AUTH) wherever the code under test runs it: a BEGIN, a COMMIT,
// a read of one table or column, an insert into, update of or delete from
// one table, also in the middle of a transaction. ROLLBACK is never
// refused, so the code's own clean-up still runs. SQLite asks the authorizer
// only while compiling, so the connection's statement cache is emptied when
// the rule is set: every later statement is compiled, and judged, anew.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/sqlite/statement_cache.hpp"

#include <sqlite3.h>

#include <functional>
#include <string>
#include <string_view>

namespace vantro_test::db {

class RefusedStatements {
public:
    // The rule sees the authorizer's action code and its two text arguments
    // (empty when SQLite gives none), e.g. (SQLITE_TRANSACTION, "COMMIT", ""),
    // (SQLITE_READ, "album_files", "id"), (SQLITE_INSERT, "files", "").
    using Rule = std::function<bool(int action, std::string_view first, std::string_view second)>;

    RefusedStatements(const vantro_core::db::SharedConnection& connection, Rule rule)
        : connection_(connection), rule_(std::move(rule)) {
        auto locked = connection_.lock();
        sqlite3_set_authorizer(locked->raw(), &RefusedStatements::authorize, this);
        vantro_core::db::clear_statement_cache(*locked);
    }
    ~RefusedStatements() {
        auto locked = connection_.lock();
        sqlite3_set_authorizer(locked->raw(), nullptr, nullptr);
    }
    RefusedStatements(const RefusedStatements&) = delete;
    RefusedStatements& operator=(const RefusedStatements&) = delete;

    // Refuses the transaction statement whose verb is `verb` ("BEGIN", "COMMIT").
    static Rule transaction(std::string verb) {
        return [verb = std::move(verb)](int action, std::string_view first, std::string_view) {
            return action == SQLITE_TRANSACTION && first == verb;
        };
    }
    // Refuses every statement that reads `table` (any column, or only `column`).
    static Rule read(std::string table, std::string column = {}) {
        return [table = std::move(table), column = std::move(column)](int action, std::string_view first,
                                                                      std::string_view second) {
            return action == SQLITE_READ && first == table && (column.empty() || second == column);
        };
    }

    // Refuses every statement that inserts into `table`.
    static Rule insert(std::string table) {
        return [table = std::move(table)](int action, std::string_view first, std::string_view) {
            return action == SQLITE_INSERT && first == table;
        };
    }
    // Refuses every statement that updates `table` (any column, or only `column`).
    static Rule update(std::string table, std::string column = {}) {
        return [table = std::move(table), column = std::move(column)](int action, std::string_view first,
                                                                      std::string_view second) {
            return action == SQLITE_UPDATE && first == table && (column.empty() || second == column);
        };
    }
    // Refuses every statement that deletes from `table`.
    static Rule remove(std::string table) {
        return [table = std::move(table)](int action, std::string_view first, std::string_view) {
            return action == SQLITE_DELETE && first == table;
        };
    }

private:
    static int authorize(void* self, int action, const char* first, const char* second, const char*, const char*) {
        if (action == SQLITE_TRANSACTION && first != nullptr && std::string_view(first) == "ROLLBACK") {
            return SQLITE_OK;
        }
        const auto* refused = static_cast<RefusedStatements*>(self);
        const bool refuse = refused->rule_(action, first != nullptr ? first : "", second != nullptr ? second : "");
        return refuse ? SQLITE_DENY : SQLITE_OK;
    }

    vantro_core::db::SharedConnection connection_;
    Rule rule_;
};

}  // namespace vantro_test::db
