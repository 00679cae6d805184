/*
 * Checks the database layer against real SQLite files in temporary folders: running a user script,
 * reading start-up values, reporting failed opens and sharing one connection between clones. Most
 * tests begin with open_dao, whose Dao comes back with the migration steps already run, so the
 * configuration row and the album with id 0 exist before the first statement. The Dao's conn is
 * reached through lock(), which admits one holder at a time; the last test depends on that to
 * order two threads.
 */
#include "core/db/schema/migrations.hpp"
#include "core/db/schema/db.hpp"

#include "core/db/front_dao/front_dao.hpp"
#include "core/db/sqlite/read_helpers.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/recording_event_sink.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace vantro_core::db {
namespace {

using vantro_test::db::exec;
using vantro_test::db::rows;
using vantro_test::db::value;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// The sink has a default so that tests with no interest in events can leave it out; a test that
// reads the events passes its own and keeps a pointer to it.
front_dao::Dao open_dao(const std::filesystem::path& path,
                        std::shared_ptr<vantro_test::RecordingEventSink> sink =
                            std::make_shared<vantro_test::RecordingEventSink>()) {
    auto dao = front_dao::Dao::open(path, std::move(sink));
    // The streamed message is evaluated only when the expectation fails, so error() is not touched
    // after a successful open.
    EXPECT_TRUE(dao.has_value()) << dao.error().to_string();
    return std::move(*dao);
}

// Binary mode keeps the bytes exactly as given, including a lone 0xff. An existing file is
// replaced, which lets one test write the same script path twice, and the stream closes on return,
// so the content is on disk before the script is run.
void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// The member order matters. dir comes first because dao and script are built from it, and dao is
// closed before dir ends. log comes last, after the open: the steps run while opening write log
// lines, and one test expects no line at all.
struct ExecuteSqlFile : ::testing::Test {
    vantro_test::TempDir dir;
    front_dao::Dao dao = open_dao(dir / "vantro.db");
    std::filesystem::path script = dir / "init.sql";
    vantro_test::LogCapture log;

    // Ordering by rowid gives the order of insertion, which SQL does not promise without it. The
    // notes table must already exist, made by the test or by its script.
    std::vector<std::string> notes() { return rows(dao.conn, "select text from notes order by rowid"); }
};

TEST_F(ExecuteSqlFile, MissingOrUnreadableFileIsSuccessWithoutALogLine) {
    EXPECT_TRUE(execute_sql_file(dao.conn, script).has_value());
    // The byte 0xff never occurs in valid UTF-8, so the file does not count as readable text. The
    // create statement before it is valid SQL, yet it must not run either.
    write_file(script, "create table notes (text text);\xff");
    EXPECT_TRUE(execute_sql_file(dao.conn, script).has_value());
    EXPECT_TRUE(execute_sql_file(dao.conn, dir.path()).has_value());  // a folder
    EXPECT_TRUE(log.lines().empty());
    // Asks the catalogue and not the table itself, since selecting from a table that does not
    // exist would be an error.
    EXPECT_EQ(value(dao.conn, "select count(*) from sqlite_master where name = 'notes'"), "0");
}

TEST_F(ExecuteSqlFile, RunsTheWholeScriptInOneTransactionAtEveryCall) {
    // "if not exists" lets the second run get past the first statement. The last insert has no
    // closing semicolon and must run all the same.
    write_file(script,
               "create table if not exists notes (text text);\n"
               "-- a comment\n"
               "insert into notes values ('one');\n"
               "insert into notes values ('two')");
    ASSERT_TRUE(execute_sql_file(dao.conn, script).has_value());
    ASSERT_TRUE(execute_sql_file(dao.conn, script).has_value());
    // No run is remembered: two rows a call over two calls give four.
    EXPECT_THAT(notes(), ElementsAre("one", "two", "one", "two"));
    EXPECT_THAT(log.messages("vantro_core::db"), ElementsAre("executing sql file " + script.string(),
                                                             "executing sql file " + script.string()));
    EXPECT_TRUE(std::filesystem::exists(script));
}

// The third insert breaks the NOT NULL rule. By then 'one' and 'two' are in the table and have to
// be taken out again, while 'four' is never reached.
TEST_F(ExecuteSqlFile, AFailingStatementUndoesTheStatementsBeforeIt) {
    exec(dao.conn, "create table notes (text text not null)");
    write_file(script,
               "insert into notes values ('one');\n"
               "insert into notes values ('two');\n"
               "insert into notes values (null);\n"
               "insert into notes values ('four');\n");
    auto ran = execute_sql_file(dao.conn, script);
    ASSERT_FALSE(ran.has_value());
    EXPECT_THAT(ran.error(), StartsWith(script.string() + ": execution failed: "));
    EXPECT_THAT(ran.error(), ::testing::HasSubstr("NOT NULL constraint failed: notes.text"));
    EXPECT_TRUE(notes().empty());
    // A connection is in autocommit mode only while no transaction is open, so this shows that the
    // failed run also ended its transaction.
    EXPECT_TRUE(dao.conn.lock()->is_autocommit());
}

TEST_F(ExecuteSqlFile, TransactionAndCommitFailuresAreReported) {
    exec(dao.conn, "create table notes (text text)");
    // The script's own COMMIT ends the transaction: the one after it fails.
    write_file(script, "insert into notes values ('kept'); commit;");
    auto committed = execute_sql_file(dao.conn, script);
    ASSERT_FALSE(committed.has_value());
    EXPECT_THAT(committed.error(), StartsWith(script.string() + ": commit failed: "));
    // The row stays although the call failed, because the script's own commit had already stored
    // it.
    EXPECT_THAT(notes(), ElementsAre("kept"));

    // A transaction left open on the connection: the script's cannot begin.
    exec(dao.conn, "BEGIN");
    write_file(script, "insert into notes values ('never');");
    auto begun = execute_sql_file(dao.conn, script);
    ASSERT_FALSE(begun.has_value());
    EXPECT_THAT(begun.error(), StartsWith(script.string() + ": failed to begin transaction: "));
    // The transaction belongs to the test, not to the failed call, so the test has to end it.
    exec(dao.conn, "ROLLBACK");
    EXPECT_THAT(notes(), ElementsAre("kept"));
}

TEST(DbStartUp, VersionAndConfigurationReads) {
    vantro_test::TempDir dir;
    auto dao = open_dao(dir / "vantro.db");
    EXPECT_EQ(user_version(dao.conn), migrations::latest_version);
    // The column is nullable and the first step leaves it out, so a new database yields no value.
    EXPECT_EQ(get_local_storage_root(dao.conn), std::nullopt);
    // No WHERE is needed, as the table's CHECK admits a single row, the one with id 1.
    exec(dao.conn, "update config set local_storage_root = '/home/u/Pictures/Vantro', api_base_url = 'https://x/'");
    EXPECT_EQ(get_local_storage_root(dao.conn), "/home/u/Pictures/Vantro");
    EXPECT_EQ(get_api_base_url(dao.conn), "https://x/");
    auto token = get_device_access_token(dao.conn);
    EXPECT_EQ(token.size(), 32u);
    // The token is wrapped as a blob value and rendered with show(), so that it can be compared
    // with the text that value() returns for the stored column.
    EXPECT_EQ(vantro_test::db::show(ValueRef{ValueType::Blob, 0, 0.0, {}, token}),
              value(dao.conn, "select device_access_token from config"));
}

// Googletest runs suites whose name ends in DeathTest ahead of the others, before other tests
// start threads. The failing read happens in a child process, so the program under test can stop
// there without ending the run.
TEST(DbStartUpDeathTest, ConfigurationReadFailuresStopTheProgram) {
    vantro_test::TempDir dir;
    auto dao = open_dao(dir / "vantro.db");
    exec(dao.conn, "delete from config");
    EXPECT_DEATH(
        {
            get_api_base_url(dao.conn);
        },
        "Ok: query returned no rows");
}

TEST(DbStartUp, UserVersionIsZeroWhenItCannotBeRead) {
    vantro_test::TempDir dir;
    // Opens the bare connection and not a Dao, so no migration step runs and the file stays empty.
    auto c = SharedConnection::open(dir / "empty.db");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(user_version(*c), 0);
}

TEST(DbStartUp, NowIsTheCurrentUtcTime) {
    const auto before = std::chrono::system_clock::now();
    const Timestamp now = now_utc();
    const auto after = std::chrono::system_clock::now();
    // Cuts the clock readings down to whole milliseconds, the unit of millis(). Otherwise a
    // reading of 5.0007 s before and 5.0009 s now would compare 5000.7 with 5000 and fail although
    // the order is right.
    const auto to_ms = [](auto t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(now.millis(), to_ms(before));
    EXPECT_LE(now.millis(), to_ms(after));
    EXPECT_LT(now.nanos, 1'000'000'000u);
}

TEST(DbStartUp, OpenFailuresAreReturned) {
    vantro_test::TempDir dir;
    // SQLite creates a missing file but not a missing folder.
    auto missing_folder = front_dao::Dao::open(dir / "no-such-folder" / "vantro.db", nullptr);
    ASSERT_FALSE(missing_folder.has_value());
    EXPECT_EQ(missing_folder.error().kind, DbError::Kind::Sqlite);

    // The length of 8 keeps the NUL and what follows it in the string. Without it the literal
    // would end at "bad", an ordinary file name.
    auto nul = front_dao::Dao::open(std::string("bad\0name", 8), nullptr);
    ASSERT_FALSE(nul.has_value());
    EXPECT_EQ(nul.error().kind, DbError::Kind::InvalidPath);

    // SQLite opens files lazily and looks at the header on first use, so the error arises from the
    // first access made during the open.
    write_file(dir / "not-a-database", std::string(4096, 'x'));
    auto garbage = front_dao::Dao::open(dir / "not-a-database", nullptr);
    ASSERT_FALSE(garbage.has_value());
    EXPECT_EQ(garbage.error().code, SQLITE_NOTADB);
}

TEST(Dao, ClonesShareTheConnectionAndTheSink) {
    vantro_test::TempDir dir;
    auto sink = std::make_shared<vantro_test::RecordingEventSink>();
    auto dao = open_dao(dir / "vantro.db", sink);
    auto clone = dao.clone();
    EXPECT_EQ(clone.sink.get(), sink.get());
    exec(dao.conn, "create table t (x integer); insert into t values (1)");
    EXPECT_EQ(value(clone.conn, "select count(*) from t"), "1");
    {
        // Moving into the inner scope destroys the original's share at the closing brace, while
        // the clone lives on.
        auto moved = std::move(dao);
        moved.sink->album_list_changed();
    }
    // The clone keeps the connection open after the original went.
    EXPECT_EQ(value(clone.conn, "select count(*) from t"), "1");
    EXPECT_THAT(sink->events(), ElementsAre("album_list_changed"));
}

// One thread holds the lock through a two-statement transaction; another
// thread's read on a clone waits for it and sees the whole transaction.
TEST(Dao, TwoThreadsAreServedOneAfterTheOther) {
    vantro_test::TempDir dir;
    auto dao = open_dao(dir / "vantro.db");
    exec(dao.conn, "create table t (x integer)");
    auto clone = dao.clone();

    // The two promises fix the order: the reader starts only once the writer has the lock and an
    // uncommitted row, and the writer goes on only once the reader thread is running.
    std::promise<void> writer_holds_lock;
    std::promise<void> reader_started;
    std::atomic<bool> writer_done{false};

    std::thread writer([&] {
        // The lock is declared before the transaction, so on leaving the transaction ends first,
        // while the lock is still held.
        auto locked = dao.conn.lock();
        auto tx = Transaction::begin(*locked);
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(locked->execute_batch("insert into t values (1)").has_value());
        writer_holds_lock.set_value();
        reader_started.get_future().wait();
        // Give the reader time to reach the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(locked->execute_batch("insert into t values (2)").has_value());
        ASSERT_TRUE(tx->commit().has_value());
        // Set while the lock is still held, since locked is released at the end of the lambda. A
        // reader that waited properly therefore always finds it true.
        writer_done = true;
    });

    writer_holds_lock.get_future().wait();
    std::string seen;
    bool writer_finished_first = false;
    std::thread reader([&] {
        reader_started.set_value();
        // The mapper runs while the reader holds the lock.
        seen = vantro_test::read_ok(common::select_all_helper(clone.conn, "select count(*) from t", std::tuple{},
                                                              [&](const Row& row) {
                                                                  writer_finished_first = writer_done.load();
                                                                  return vantro_test::db::show(row.value(0).value());
                                                              }))
                   .at(0);
    });
    // Both results are plain variables written by the reader thread; joining it first makes them
    // fit to read here. A count of 1 would mean the reader got in between the two inserts.
    writer.join();
    reader.join();
    EXPECT_TRUE(writer_finished_first);
    EXPECT_EQ(seen, "2");
}

}  // namespace
}  // namespace vantro_core::db
