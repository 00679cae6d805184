/*
 * Checks how a connection's list of rows left aside is made, filled and queried, each test on a
 * database in its own temporary directory. A statement trace counts the creations, so the tests
 * can tell a list that was already there from one made again. The connection's lock is released
 * before each helper that needs the connection itself.
 */
#include "core/sync/unreadable_rows.hpp"

#include "core/db/sqlite/shared_connection.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

namespace vantro_core::sync {
namespace {

// Counts the statements run on the connection that make the list.
int count_makes(unsigned, void* context, void* statement, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    // The match is on the exact lower-case opening words: were the creating statement worded
    // otherwise, the count would stay at 0 and the tests would fail.
    if (sql != nullptr && std::string(sql).starts_with("create temp table")) ++*static_cast<int*>(context);
    return 0;
}

struct ListedConnection {
    vantro_test::TempDir dir;
    db::SharedConnection connection = db::SharedConnection::open(dir / "vantro.db").value();
    int makes = 0;

    // SQLite keeps the address of makes, so the object must stay where it was built. The trace
    // starts after open, so statements run while opening are not counted.
    ListedConnection() { sqlite3_trace_v2(connection.lock()->raw(), SQLITE_TRACE_STMT, count_makes, &makes); }

    // True when the list answers a query.
    bool list_reads() {
        auto locked = connection.lock();
        return locked->execute_batch("select count(*) from temp.unreadable_rows").has_value();
    }
};

TEST(UnreadableRows, TheListIsMadeOncePerConnection) {
    // Every step's look prepares the list: an idle pass must not run a
    // statement for it each time.
    ListedConnection c;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(prepare_unreadable_rows(c.connection).has_value());
    EXPECT_EQ(c.makes, 1);
    EXPECT_TRUE(c.list_reads());

    const db::DbError named = set_aside(c.connection, "files", 7, db::DbError{});
    EXPECT_NE(named.message.find("files row 7"), std::string::npos) << named.message;
    auto locked = c.connection.lock();
    auto left = locked->prepare("select 7 where " + not_set_aside("7", "files"));
    ASSERT_TRUE(left.has_value());
    // With row 7 listed the condition is false, so the select gives no row and step answers false.
    EXPECT_FALSE(left->step().value());
}

// SQLite's temporary tables take part in transactions, so the rollback removes the list too.
// Having made it once is therefore no proof that it still exists.
TEST(UnreadableRows, AListMadeInsideARolledBackTransactionIsMadeAgain) {
    ListedConnection c;
    {
        auto locked = c.connection.lock();
        ASSERT_TRUE(locked->execute_batch("begin").has_value());
    }
    ASSERT_TRUE(prepare_unreadable_rows(c.connection).has_value());
    {
        auto locked = c.connection.lock();
        ASSERT_TRUE(locked->execute_batch("rollback").has_value());
    }
    ASSERT_TRUE(prepare_unreadable_rows(c.connection).has_value());
    EXPECT_EQ(c.makes, 2);
    EXPECT_TRUE(c.list_reads());
}

}  // namespace
}  // namespace vantro_core::sync
