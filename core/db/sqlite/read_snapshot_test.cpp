#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/sqlite/sqlite.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace vantro_core::db {
namespace {

// One database file with two connections: `ours` (the one under test) and
// `theirs` (another process's, say), and a table t of integers.
struct TwoConnections {
    vantro_test::TempDir dir;
    SharedConnection ours = open();
    SharedConnection theirs = open();

    TwoConnections() { run(theirs, "create table t (x integer)"); }

    SharedConnection open() const {
        auto opened = SharedConnection::open(dir / "snapshot.db");
        EXPECT_TRUE(opened.has_value());
        return std::move(*opened);
    }
    static void run(const SharedConnection& connection, std::string_view sql) {
        auto ran = connection.lock()->execute_batch(sql);
        ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
    }
    static std::int64_t rows_in_t(const SharedConnection& connection) {
        auto locked = connection.lock();
        auto statement = locked->prepare("select count(*) from t");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->step().value_or(false));
        return *Row(*statement).get<std::int64_t>(0);
    }
    // True when SQLite has no transaction open on the connection at all.
    static bool in_autocommit(const SharedConnection& connection) {
        return sqlite3_get_autocommit(connection.lock()->raw()) != 0;
    }
    static bool snapshot_open(const SharedConnection& connection) { return connection.lock()->read_snapshot() != 0; }
};

TEST(ReadSnapshot, ReadsSeeOneStateUntilItEnds) {
    TwoConnections db;
    TwoConnections::run(db.theirs, "insert into t values (1)");
    {
        ReadSnapshot snapshot(db.ours);
        EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 1);
        TwoConnections::run(db.theirs, "insert into t values (2)");
        EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 1);  // one read transaction across both reads
        EXPECT_TRUE(db.ours.lock()->is_autocommit());      // no transaction of a caller
    }
    EXPECT_TRUE(TwoConnections::in_autocommit(db.ours));
    EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 2);
}

// Whatever the thread runs that is not a read ends the snapshot before it
// runs: the change is committed at once, a transaction is the caller's own,
// and the reads after it see the database afresh.
TEST(ReadSnapshot, StatementsThatAreNotReadsEndItFirst) {
    struct Case {
        std::string name;
        std::string sql;  // run through prepare, or as a batch
        bool batch;
        bool keeps;
        std::int64_t rows_after;  // in t as the thread reads it next (the other writer added one)
    };
    const std::vector<Case> cases = {
        {"select", "select count(*) from t", false, true, 0},
        {"a leading blank and capitals", "\n  SELECT x FROM t", false, true, 0},
        {"with .. select", "with n(i) as (select 1) select i from n", false, true, 0},
        {"values", "values (1)", false, true, 0},
        {"read-only pragma", "PRAGMA data_version", false, true, 0},
        {"insert", "insert into t values (9)", false, false, 2},
        {"with .. insert", "with n(i) as (select 9) insert into t select i from n", false, false, 2},
        {"update", "update t set x = x", false, false, 1},
        {"temp table write", "create temp table if not exists scratch (y)", false, false, 1},
        {"savepoint", "savepoint s", false, false, 1},
        {"pragma that writes", "PRAGMA user_version = 3", false, false, 1},
        {"a batch, even of a read", "select 1", true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TwoConnections db;
        ReadSnapshot snapshot(db.ours);
        EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 0);
        TwoConnections::run(db.theirs, "insert into t values (1)");
        {
            auto locked = db.ours.lock();
            if (c.batch) {
                ASSERT_TRUE(locked->execute_batch(c.sql).has_value());
            } else {
                auto ran = locked->execute(c.sql);
                ASSERT_TRUE(ran.has_value()) << ran.error().to_string();
            }
        }
        EXPECT_EQ(TwoConnections::snapshot_open(db.ours), c.keeps);
        EXPECT_EQ(TwoConnections::rows_in_t(db.ours), c.rows_after);
        if (c.sql == "savepoint s") {
            // The caller's own transaction, not a snapshot's.
            EXPECT_FALSE(db.ours.lock()->is_autocommit());
            TwoConnections::run(db.ours, "release s");
        }
        // A change is committed at once, not held in the snapshot.
        if (!c.keeps) {
            EXPECT_EQ(TwoConnections::rows_in_t(db.theirs), c.rows_after);
        }
    }
}

TEST(ReadSnapshot, ATransactionOfTheThreadBeginsAndCommitsInsideIt) {
    TwoConnections db;
    ReadSnapshot snapshot(db.ours);
    EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 0);
    {
        auto locked = db.ours.lock();
        auto transaction = Transaction::begin(*locked);
        ASSERT_TRUE(transaction.has_value()) << transaction.error().to_string();
        ASSERT_TRUE(locked->execute("insert into t values (1)").has_value());
        EXPECT_FALSE(locked->is_autocommit());
        ASSERT_TRUE(transaction->commit().has_value());
    }
    EXPECT_EQ(TwoConnections::rows_in_t(db.theirs), 1);
    snapshot.end();
    EXPECT_TRUE(TwoConnections::in_autocommit(db.ours));
}

// Another thread that takes the connection lock never runs inside the
// snapshot: it is ended first, so the other thread's change is committed on
// its own and the owner's later reads see the database afresh.
TEST(ReadSnapshot, AnotherThreadTakingTheLockEndsIt) {
    TwoConnections db;
    ReadSnapshot snapshot(db.ours);
    EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 0);
    TwoConnections::run(db.theirs, "insert into t values (1)");
    bool autocommit_on_other_thread = false;
    std::thread([&] {
        auto locked = db.ours.lock();
        autocommit_on_other_thread = sqlite3_get_autocommit(locked->raw()) != 0;
        ASSERT_TRUE(locked->execute("insert into t values (2)").has_value());
    }).join();
    EXPECT_TRUE(autocommit_on_other_thread);
    EXPECT_EQ(TwoConnections::rows_in_t(db.theirs), 2);
    EXPECT_FALSE(TwoConnections::snapshot_open(db.ours));
    EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 2);
}

TEST(ReadSnapshot, NestedOrStaleOnesEndNothingOfAnother) {
    TwoConnections db;
    {
        ReadSnapshot outer(db.ours);
        EXPECT_TRUE(TwoConnections::snapshot_open(db.ours));
        { ReadSnapshot inner(db.ours); }
        EXPECT_TRUE(TwoConnections::snapshot_open(db.ours));
    }
    EXPECT_FALSE(TwoConnections::snapshot_open(db.ours));

    // The first one was ended by a write; a second one began since.
    ReadSnapshot first(db.ours);
    TwoConnections::run(db.ours, "insert into t values (1)");
    ReadSnapshot second(db.ours);
    const auto number = db.ours.lock()->read_snapshot();
    EXPECT_NE(number, 0u);
    first.end();
    EXPECT_EQ(db.ours.lock()->read_snapshot(), number);
    second.end();
    EXPECT_TRUE(TwoConnections::in_autocommit(db.ours));
}

// A refused BEGIN leaves the reads to run one by one; a refused COMMIT ends
// the snapshot by a rollback: either way the connection is free afterwards
// and the callers' own transactions meet the refusal themselves.
TEST(ReadSnapshot, RefusedBeginOrCommitLeaveTheConnectionFree) {
    using vantro_test::db::RefusedStatements;
    for (const std::string verb : {"BEGIN", "COMMIT"}) {
        SCOPED_TRACE(verb);
        TwoConnections db;
        RefusedStatements refused(db.ours, RefusedStatements::transaction(verb));
        {
            ReadSnapshot snapshot(db.ours);
            EXPECT_EQ(TwoConnections::snapshot_open(db.ours), verb == "COMMIT");
            EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 0);
            TwoConnections::run(db.theirs, "insert into t values (1)");
            EXPECT_EQ(TwoConnections::rows_in_t(db.ours), verb == "COMMIT" ? 0 : 1);
        }
        EXPECT_TRUE(TwoConnections::in_autocommit(db.ours));
        EXPECT_EQ(TwoConnections::rows_in_t(db.ours), 1);
        auto locked = db.ours.lock();
        auto transaction = Transaction::begin(*locked);
        if (verb == "BEGIN") {
            ASSERT_FALSE(transaction.has_value());
            EXPECT_EQ(transaction.error().code, SQLITE_AUTH);
        } else {
            ASSERT_TRUE(transaction.has_value());
            EXPECT_FALSE(transaction->commit().has_value());
        }
    }
}

}  // namespace
}  // namespace vantro_core::db
