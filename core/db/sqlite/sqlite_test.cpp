/*
 * Exercises the SQLite wrapper against real SQLite, mostly on in-memory databases, with temporary
 * folders where file modes or cached statements behind a shared connection matter. The usual path
 * is that a Connection prepares a Statement, bind_all fills its parameters, step moves it to a row
 * and a Row reads typed columns, with failures carried in the returned result rather than thrown.
 * A Statement that leaves its scope goes back to its connection's cache, so the inner blocks of
 * the tests decide what is cached and when. The last tests check UTF-8 validation and repair
 * without a database.
 */
#include "core/db/sqlite/sqlite.hpp"

#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/sqlite/sql_value.hpp"
#include "core/db/sqlite/statement_cache.hpp"
#include "tests/support/scoped_umask.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vantro_core::db {
namespace {

// Every call gives a separate, empty database that vanishes with its connection, so tests using it
// cannot see each other's tables. EXPECT is used because the ASSERT macros only work in functions
// returning void.
Connection memory_db() {
    auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
}

// The table name is joined into the SQL because SQLite cannot bind identifiers, so pass a plain
// table name only. The count goes through prepare, so it leaves a statement of its own in the
// cache, which would show up in live_statements.
std::int64_t count_rows(Connection& c, std::string_view table) {
    auto s = c.prepare("select count(*) from " + std::string(table));
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(*s->step());
    return *Row(*s).get<std::int64_t>(0);
}

TEST(Sqlite, EmptyByteStringBindsAZeroLengthBlobNotNull) {
    auto c = memory_db();
    auto s = c.prepare("select typeof(?1), length(?1)");
    ASSERT_TRUE(s.has_value());
    // An empty vector may have a null data pointer, and SQLite binds NULL for a null blob pointer.
    // The wrapper therefore has to treat length zero on its own for typeof to answer "blob".
    ASSERT_TRUE(s->bind_all(std::vector<std::uint8_t>{}).has_value());
    ASSERT_TRUE(*s->step());
    Row row(*s);
    EXPECT_EQ(*row.get<std::string>(0), "blob");
    EXPECT_EQ(*row.get<std::int64_t>(1), 0);
    // Column 0 holds the text "blob". Reading it as bytes is refused instead of handing out the
    // characters of the text.
    EXPECT_EQ(row.get<std::vector<std::uint8_t>>(0).error().conversion, ConversionKind::InvalidType);
}

TEST(Sqlite, BorrowedBytesAreStoredAsTheyWereAndEmptyOnesAsAZeroLengthBlob) {
    auto c = memory_db();
    ASSERT_TRUE(c.execute_batch("create table t (id integer primary key, b blob)").has_value());
    // The zeros at both ends and the 0xff would be lost or changed if the bytes were handled as a
    // C string or as text.
    const std::vector<std::uint8_t> bytes{0, 1, 2, 0xff, 0};
    ASSERT_EQ(c.execute("insert into t (id, b) values (1, ?1)", BorrowedBlob{bytes}), 1);
    ASSERT_EQ(c.execute("insert into t (id, b) values (2, ?1)", BorrowedBlob{}), 1);
    auto s = c.prepare("select b, typeof(b) from t order by id");
    ASSERT_TRUE(s.has_value());
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(*Row(*s).get<std::vector<std::uint8_t>>(0), bytes);
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(*Row(*s).get<std::string>(1), "blob");
    EXPECT_EQ(Row(*s).get<std::vector<std::uint8_t>>(0)->size(), 0u);
}

TEST(Sqlite, EmptyTextBindsEmptyTextNotNull) {
    auto c = memory_db();
    auto s = c.prepare("select typeof(?1)");
    // A default string_view has a null data pointer, which SQLite would bind as NULL if it were
    // passed on unchanged.
    ASSERT_TRUE(s->bind_all(std::string_view{}).has_value());
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(*Row(*s).get<std::string>(0), "text");
}

TEST(Sqlite, ParameterCountMustMatchAndNothingIsBoundOtherwise) {
    auto c = memory_db();
    auto s = c.prepare("select ?1, ?2, ?3");
    ASSERT_TRUE(s.has_value());
    auto bound = s->bind_all(std::int64_t{1}, std::int64_t{2});
    ASSERT_FALSE(bound.has_value());
    // The first number is what the statement has, the second what the caller gave: three
    // placeholders and two values give (3, 2).
    EXPECT_EQ(bound.error(), DbError::parameter_count(3, 2));
    EXPECT_EQ(bound.error().to_string(), "wrong number of parameters: the statement has 3 where 2 were expected");
    // SQLite reads an unbound parameter as NULL, so a NULL in column 0 shows that the count was
    // checked before the value 1 was bound, not after a partial bind.
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(Row(*s).value(0)->type, ValueType::Null);
}

TEST(Sqlite, UnsignedAboveSigned64BitRangeCannotBeBound) {
    auto c = memory_db();
    auto s = c.prepare("select ?1");
    // SQLite integers are signed 64-bit. This limit, 9223372036854775807, still binds, while one
    // more fits the unsigned type without wrapping but has no SQLite integer to hold it.
    auto max_signed = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(s->bind(1, max_signed).has_value());
    auto too_big = s->bind(1, max_signed + 1);
    ASSERT_FALSE(too_big.has_value());
    EXPECT_EQ(too_big.error().kind, DbError::Kind::Conversion);
    EXPECT_EQ(too_big.error().conversion, ConversionKind::OutOfRange);
}

TEST(Sqlite, ColumnsAreReadByPositionOrNameAndMissingOnesAreErrors) {
    auto c = memory_db();
    auto s = c.prepare("select 7 as a, 'x' as b");
    ASSERT_TRUE(*s->step());
    Row row(*s);
    EXPECT_EQ(*row.get<std::int64_t>("a"), 7);
    EXPECT_EQ(*row.get<std::string>(1), "x");
    // Columns count from 0, unlike parameters, which count from 1. With two columns, index 2 is
    // the first one past the end.
    EXPECT_EQ(row.get<std::int64_t>(2).error().conversion, ConversionKind::NoSuchColumn);
    EXPECT_EQ(row.get<std::int64_t>("c").error().conversion, ConversionKind::NoSuchColumn);
    // A type error names the column.
    auto wrong = row.get<std::int64_t>(1);
    // The column was asked for by position, yet the error carries its name, so the name is looked
    // up from the statement when the conversion fails.
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().column, "b");
    EXPECT_EQ(wrong.error().to_string(), "conversion failed for column b: invalid column type Text");
}

TEST(Sqlite, PlainReadersFollowTheStorageClass) {
    auto c = memory_db();
    // Each column feeds one kind of check below. The cast turns the byte ff into text without
    // SQLite checking it, which is how text that is not valid UTF-8 can reach a reader.
    auto s = c.prepare("select -1, 300, 0, 5, null, x'ff', 'caf\xc3\xa9', cast(x'ff' as text)");
    ASSERT_TRUE(*s->step());
    Row row(*s);
    EXPECT_EQ(row.get<std::uint64_t>(0).error().conversion, ConversionKind::OutOfRange);
    // Narrow integers are range-checked, not truncated: -1 fits no unsigned type, and 300 fits 16
    // bits but not 8, where truncation would give 44.
    EXPECT_EQ(row.get<std::uint16_t>(0).error().conversion, ConversionKind::OutOfRange);
    EXPECT_EQ(*row.get<std::uint16_t>(1), 300);
    EXPECT_EQ(row.get<std::uint8_t>(1).error().conversion, ConversionKind::OutOfRange);
    EXPECT_FALSE(*row.get<bool>(2));
    EXPECT_TRUE(*row.get<bool>(3));
    EXPECT_EQ(row.get<bool>(4).error().conversion, ConversionKind::InvalidType);
    EXPECT_EQ(row.get<std::int64_t>(4).error().conversion, ConversionKind::InvalidType);
    // For an optional, NULL is a successful read of nullopt. The outer result still reports
    // errors, so the star here removes only that outer layer.
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(4), std::nullopt);
    EXPECT_EQ(*row.get<std::optional<std::int64_t>>(3), 5);
    EXPECT_EQ(*row.get<std::vector<std::uint8_t>>(5), std::vector<std::uint8_t>{0xff});
    EXPECT_EQ(row.get<std::string>(5).error().conversion, ConversionKind::InvalidType);
    EXPECT_EQ(*row.get<std::string>(6), "caf\xc3\xa9");
    auto bad_text = row.get<std::string>(7);
    ASSERT_FALSE(bad_text.has_value());
    // The byte ff can never start a UTF-8 sequence, so the reported index is that of the first
    // byte.
    EXPECT_EQ(bad_text.error().message, "invalid utf-8 sequence from index 0");
}

TEST(Sqlite, BatchRunsStatementsInOrderAndStopsAtTheFirstFailure) {
    auto c = memory_db();
    auto ran = c.execute_batch(
        "create table t (x integer not null);"
        "insert into t values (1);"
        "insert into t values (null);"
        "insert into t values (3);");
    ASSERT_FALSE(ran.has_value());
    EXPECT_EQ(ran.error().kind, DbError::Kind::Sqlite);
    // The plain code is the low byte of the extended one: 1299 for NOT NULL is 5 * 256 + 19, and
    // 19 is SQLITE_CONSTRAINT. Callers can test the broad or the exact cause.
    EXPECT_EQ(ran.error().code, SQLITE_CONSTRAINT);
    EXPECT_EQ(ran.error().extended_code, SQLITE_CONSTRAINT_NOTNULL);
    // The batch opens no transaction of its own, so the row with 1 stays after the failure, and
    // the row with 3 is never tried.
    EXPECT_EQ(count_rows(c, "t"), 1);
    // SQLite compiles text holding only a comment to no statement at all, without an error. The
    // batch must take that as nothing to run.
    EXPECT_TRUE(c.execute_batch("  -- only a comment\n").has_value());
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
    auto c = memory_db();
    ASSERT_TRUE(c.execute_batch("create table t (x integer)").has_value());
    {
        // The guard must be held in a variable: its end of scope, without a commit, is what rolls
        // the insert back.
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(c.execute("insert into t values (?1)", std::int64_t{1}).has_value());
        EXPECT_FALSE(c.is_autocommit());
    }
    EXPECT_TRUE(c.is_autocommit());
    EXPECT_EQ(count_rows(c, "t"), 0);
    {
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(c.execute("insert into t values (?1)", std::int64_t{2}).has_value());
        // After the commit the guard still goes out of scope, and must then leave the committed
        // row alone.
        ASSERT_TRUE(tx->commit().has_value());
    }
    EXPECT_EQ(count_rows(c, "t"), 1);
    // A guard whose transaction was already ended by a failing statement
    // does not fail or roll back anything else.
    {
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(c.execute_batch("ROLLBACK").has_value());
    }
    EXPECT_EQ(count_rows(c, "t"), 1);
}

// Walks the connection's own list of statements not yet finalized, starting from null. It counts
// cached statements and those in use alike, so callers let their statements go first when they
// want the size of the cache.
int live_statements(const Connection& c) {
    int count = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(c.raw(), nullptr); s != nullptr; s = sqlite3_next_stmt(c.raw(), s)) ++count;
    return count;
}

TEST(SqliteStatementCache, AStatementGivenBackIsReusedResetAndWithoutItsBindings) {
    auto c = memory_db();
    sqlite3_stmt* first = nullptr;
    {
        auto s = c.prepare("select ?1");
        ASSERT_TRUE(s.has_value());
        ASSERT_TRUE(s->bind_all(std::int64_t{7}).has_value());
        ASSERT_TRUE(*s->step());  // left on its row: the cache resets it
        // Kept only to compare addresses later, which tells reuse from a fresh compile.
        first = s->raw();
    }
    auto again = c.prepare("select ?1");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->raw(), first);
    ASSERT_TRUE(*again->step());
    // The 7 bound earlier must be gone: a caller that binds nothing would otherwise read the value
    // of the previous user.
    EXPECT_EQ(again->value(0).type, ValueType::Null);
    // The same text while the cached one is in use: a statement of its own.
    auto second = c.prepare("select ?1");
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->raw(), first);
}

// A term "status = ?2" that may use a partial index "where status =
// 'healthy'" makes SQLite look at the bound status while planning, and
// compile the statement again after every new binding of it: a cached
// statement keeps its status bound, so the same status at its next use
// compiles nothing, while another status, or another path, still counts.
TEST(SqliteStatementCache, AStatusBoundAgainToACachedStatementCompilesItOnce) {
    auto c = memory_db();
    ASSERT_TRUE(c.execute_batch("create table fr (id integer primary key, file_id integer, location text, status text);"
                                "create unique index fr_healthy on fr (location) "
                                "where status = 'healthy' and file_id is not null;"
                                "insert into fr values (1, 7, 'a', 'healthy'), (2, 7, 'b', 'file_missing');")
                    .has_value());
    // The term "file_id is not null" has to be repeated here: SQLite uses a partial index only
    // when the query's own terms imply the index's condition.
    constexpr std::string_view sql = "select id from fr where location = ?1 and status = ?2 and file_id is not null";
    sqlite3_stmt* raw = nullptr;
    // Each call prepares, binds and steps once, then gives the statement back on return. raw stays
    // usable afterwards because the cache keeps the statement rather than finalizing it.
    const auto found = [&](std::string location, FileResolutionStatus status) -> std::optional<std::int64_t> {
        auto s = c.prepare(sql);
        EXPECT_TRUE(s.has_value());
        raw = s->raw();
        EXPECT_TRUE(s->bind_all(location, status).has_value());
        auto stepped = s->step();
        EXPECT_TRUE(stepped.has_value());
        if (!*stepped) return std::nullopt;
        return *Row(*s).get<std::int64_t>(0);
    };
    // The last argument 0 reads the counter without resetting it, so later readings can be
    // compared with earlier ones.
    const auto compiled_again = [&] { return sqlite3_stmt_status(raw, SQLITE_STMTSTATUS_REPREPARE, 0); };

    EXPECT_EQ(found("a", FileResolutionStatus::Healthy), 1);
    // The first binding may itself cause a compile, so the baseline is taken after it instead of
    // being assumed to be zero.
    const int after_first = compiled_again();
    EXPECT_EQ(found("a", FileResolutionStatus::Healthy), 1);
    // Only the location changes here, and the counter must not move. Row b exists but is
    // file_missing, hence no result.
    EXPECT_EQ(found("b", FileResolutionStatus::Healthy), std::nullopt);
    EXPECT_EQ(compiled_again(), after_first);

    EXPECT_EQ(found("b", FileResolutionStatus::FileMissing), 2);
    EXPECT_EQ(found("a", FileResolutionStatus::FileMissing), std::nullopt);
    EXPECT_EQ(found("a", FileResolutionStatus::Healthy), 1);
    // The status switched to file_missing and back. Only an increase is asked for, not an exact
    // number of compiles.
    EXPECT_GT(compiled_again(), after_first);
}

TEST(SqliteStatementCache, KeepsAtMostItsCapacityAndOneStatementPerText) {
    auto c = memory_db();
    // Every text differs, so nothing is reused: with a capacity of 128, 148 statements are
    // compiled and the first 20, "select 0" to "select 19", are finalized to make room.
    for (std::size_t i = 0; i < statement_cache_capacity + 20; ++i) {
        ASSERT_TRUE(c.execute("select " + std::to_string(i)).has_value());
    }
    EXPECT_EQ(live_statements(c), static_cast<int>(statement_cache_capacity));
    {
        // While a is alive, b cannot share its statement, so two of the same text exist at once.
        // Giving both back must still leave the total at capacity.
        auto a = c.prepare("select 'twice'");
        auto b = c.prepare("select 'twice'");
        ASSERT_TRUE(a.has_value() && b.has_value());
    }
    EXPECT_EQ(live_statements(c), static_cast<int>(statement_cache_capacity));
    // No statement is in use at this point, which is why the count can drop to zero; one still
    // held would survive the clearing.
    clear_statement_cache(c);
    EXPECT_EQ(live_statements(c), 0);
}

TEST(SqliteStatementCache, CachedStatementsFollowSchemaChangesAndTransactionsStillWork) {
    auto c = memory_db();
    ASSERT_TRUE(c.execute_batch("create table t (a integer)").has_value());
    ASSERT_TRUE(c.execute("insert into t (a) values (1)").has_value());
    {
        auto s = c.prepare("select * from t");
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->column_count(), 1);
    }
    ASSERT_TRUE(c.execute_batch("alter table t add column b text default 'x'").has_value());
    {
        auto s = c.prepare("select * from t");
        ASSERT_TRUE(s.has_value());
        // Step comes before column_count on purpose: SQLite notices the changed schema when the
        // statement runs, so before that the cached statement could still report one column.
        ASSERT_TRUE(*s->step());
        EXPECT_EQ(s->column_count(), 2);
        EXPECT_EQ(*Row(*s).get<std::string>(1), "x");
    }

    for (int round = 0; round < 2; ++round) {  // the second round runs the cached BEGIN and ROLLBACK
        auto tx = Transaction::begin(c);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(c.execute("insert into t (a) values (2)").has_value());
    }
    // Both rounds inserted a row and rolled it back, so only the row from the start is left.
    EXPECT_EQ(count_rows(c, "t"), 1);
}

TEST(SqliteStatementCache, RefusedStatementsAlsoRefuseAStatementCachedBeforeTheRule) {
    vantro_test::TempDir dir;
    auto shared = SharedConnection::open(dir / "t.db");
    ASSERT_TRUE(shared.has_value());
    // Takes the lock anew for each call and releases it on return, so it is not held while the
    // refusal is set up or removed.
    const auto count_t = [&] {
        auto locked = shared->lock();
        return locked->execute("select count(*) from t");
    };
    ASSERT_TRUE(shared->lock()->execute_batch("create table t (a integer)").has_value());
    ASSERT_TRUE(count_t().has_value());  // now cached
    {
        // The refusal lasts for this block. The same query succeeds again after it, so neither the
        // rule nor the failed compile lingers.
        vantro_test::db::RefusedStatements refused(*shared, vantro_test::db::RefusedStatements::read("t"));
        const auto counted = count_t();
        ASSERT_FALSE(counted.has_value());
        // Since SQLite consults the authorizer while compiling, this code shows that the cached
        // count was not simply run again.
        EXPECT_EQ(counted.error().code, SQLITE_AUTH);
    }
    EXPECT_TRUE(count_t().has_value());
}

TEST(Sqlite, PathWithNulCannotBePassed) {
    // The explicit length keeps the NUL inside the string. SQLite takes a C string and would
    // otherwise open a file named "a", so the path is refused before it gets there.
    auto c = Connection::open(std::string("a\0b", 3), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, DbError::Kind::InvalidPath);
}

TEST(Sqlite, FailedOpenReportsSqliteError) {
    // The create flag makes a missing file but no missing folder, so SQLite cannot open this path.
    auto c = Connection::open("/nonexistent-folder/x.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().kind, DbError::Kind::Sqlite);
    EXPECT_EQ(c.error().code, SQLITE_CANTOPEN);
}

// The mask drops the file type bits, so a regular file's 0100600 becomes 0600. If stat fails, the
// zeroed struct gives 0, which matches no mode expected here.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The database and its -wal and -shm files hold the device token, album
// secrets and file keys: under the usual umask they must still be private.
TEST(Sqlite, DatabaseFilesAreOnlyTheOwnersUnderTheUsualUmask) {
    // Set before any file is made. Under a stricter umask such as 077 the files would come out
    // private by themselves and the test would prove nothing.
    vantro_test::ScopedUmask umask(022);
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";

    auto connection = SharedConnection::open(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    ASSERT_TRUE(connection->lock()->execute_batch("create table t(x); insert into t values (1);").has_value());
    // The write above brings the -wal and -shm files into being, and the connection must stay open
    // while they are checked, since SQLite normally removes both when the last connection closes.
    // The empty suffix stands for the database file itself.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
    }
}

TEST(Sqlite, FilesLeftReadableByAnEarlierRunAreMadePrivate) {
    vantro_test::ScopedUmask umask(022);
    vantro_test::TempDir dir;
    const auto path = dir / "vantro.db";
    ::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0644));
    // A connection of an earlier run, still open: its -wal and -shm files
    // exist, hold data and have the wide mode of the database file.
    sqlite3* earlier = nullptr;
    // Opened through the plain SQLite API so that none of SharedConnection's handling of file
    // modes applies to this connection.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &earlier, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(earlier, "pragma journal_mode = wal; create table t(x); insert into t values (1);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // Checks the starting point: without the wide mode on all three files, finding 0600 later
    // would not show that opening changed anything.
    for (const char* suffix : {"", "-wal", "-shm"}) ASSERT_EQ(mode_of(path.string() + suffix), 0644u) << suffix;

    auto connection = SharedConnection::open(path);
    ASSERT_TRUE(connection.has_value()) << connection.error().to_string();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        EXPECT_EQ(mode_of(path.string() + suffix), 0600u) << suffix;
    }
    // The row written by the other connection is still there, so the files were made private in
    // place, not replaced by new ones. The lock lasts until the end of this statement and covers
    // the whole count.
    EXPECT_EQ(count_rows(connection->lock().get(), "t"), 1);
    sqlite3_close_v2(earlier);
}

TEST(Sqlite, MemoryAndUriDatabasesOpenWithoutAFileOfTheirName) {
    vantro_test::TempDir dir;
    const auto here = std::filesystem::current_path();
    // Relative names resolve against the working folder, so a name wrongly taken as a file path
    // would leave a file in this empty folder.
    std::filesystem::current_path(dir.path());
    for (const char* name : {":memory:", "file:shared?mode=memory&cache=shared", ""}) {
        auto c = Connection::open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
        EXPECT_TRUE(c.has_value()) << name;
    }
    // Put back before the temporary folder goes, and so that later tests in this process resolve
    // their relative paths as before.
    std::filesystem::current_path(here);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Sqlite, Utf8ValidationAndLossyRepair) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    // The replacement is ef bf bd, one for each maximal ill-formed part. In ed a0 80, a0 may not
    // follow ed, so each of the three bytes is replaced alone, while e2 82 is a proper start of a
    // three-byte character and gets just one. The split literals stop a hex escape from swallowing
    // the letter after it.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"\xc3\xa9", true, "\xc3\xa9"},
        {"\xf0\x9f\x93\xb7", true, "\xf0\x9f\x93\xb7"},
        {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
        {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong
        {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
        {"\xe2\x82", false, "\xef\xbf\xbd"},  // cut short: one maximal ill-formed subpart
    };
    for (const auto& c : cases) {
        // On failure the repaired text is printed, as the raw bytes may not be printable.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.lossy;
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
    }
    EXPECT_EQ(invalid_utf8_offset("ab\xff"), 2u);
}

TEST(Sqlite, Utf8OffsetAcrossLongAsciiRuns) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> offset;
    };
    // The runs put bad bytes directly at, before and after multiples of eight. The offset is where
    // the bad sequence starts: 7 digits, 2 bytes of é and 10 more characters put the cut-off e2 82
    // at 19. 7f is still ASCII, so in the last case the offset is 9, not 8.
    const std::vector<Case> cases = {
        {"01234567", std::nullopt},
        {"0123456789abcdef", std::nullopt},
        {"0123456789abcdef\xff", 16},
        {"01234567\xff" "89abcdef", 8},
        {"0123456\xc3\xa9" "89abcdefgh\xe2\x82", 19},
        {"\xc3\xa9" "0123456789abcdef" "\xf0\x9f\x93\xb7" "01234567", std::nullopt},
        {"0123456789abcde\xc3", 15},
        {"01234567" "\x7f\x80" "0123456789", 9},
    };
    for (const auto& c : cases) EXPECT_EQ(invalid_utf8_offset(c.bytes), c.offset) << to_utf8_lossy(c.bytes);
}

}  // namespace
}  // namespace vantro_core::db
