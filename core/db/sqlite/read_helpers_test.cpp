/*
 * Runs the read helpers against a real database file and checks both what they return and how they
 * fail. The fixture opens the database and adds three albums; the tests then pass SQL, a parameter
 * tuple and a row mapper to a helper and compare the mapped values. Faulty fixed queries are
 * expected to end the process, while unreadable data must come back as an error. The reordering of
 * a vector is tested on its own, without a database.
 */
#include "core/db/sqlite/read_helpers.hpp"

#include "core/db/front_dao/front_dao.hpp"
#include "tests/support/db_test_util.hpp"
#include "tests/support/read_ok.hpp"
#include "tests/support/sql_faults.hpp"
#include "tests/support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace vantro_core::db::common {
namespace {

using vantro_test::db::exec;
using ::testing::ElementsAre;

struct QueryHelpers : ::testing::Test {
    vantro_test::TempDir dir;
    // Must stay declared after dir: members are initialized in declaration order, and this one
    // opens a file inside it. Destruction runs the other way, so the database object goes before
    // its directory.
    front_dao::Dao dao = [this] {
        auto d = front_dao::Dao::open(dir / "vantro.db", nullptr);
        // An ASSERT macro would not compile here, because it returns void and this lambda returns
        // a Dao.
        EXPECT_TRUE(d.has_value());
        return std::move(*d);
    }();

    void SetUp() override {
        // Album 2 differs on purpose: its mode keeps it out of the filesystem list, and its null
        // web_id is what the conversion test fails on.
        exec(dao.conn, R"sql(
            insert into albums (id, caption, last_opened, sync_cursor, mode, web_id)
            values (1, 'first', 0, 5, 'filesystem', 100), (2, 'second', 0, 7, 'archived', null),
                   (3, 'third', 0, 9, 'filesystem', 300);
        )sql");
    }
};

TEST_F(QueryHelpers, AtMostOneGivesTheFirstRowOrNothing) {
    auto caption = [](const Row& row) { return row.get<std::string>(0); };
    EXPECT_EQ(vantro_test::read_ok(select_at_most_one_helper(dao.conn, "select caption from albums where id = ?1",
                                                             std::tuple{2}, caption)),
              "second");
    EXPECT_EQ(vantro_test::read_ok(select_at_most_one_helper(dao.conn, "select caption from albums where id = ?1",
                                                             std::tuple{42}, caption)),
              std::nullopt);
    // Several rows: the statement's first, without complaint.
    EXPECT_EQ(vantro_test::read_ok(select_at_most_one_helper(
                  dao.conn, "select caption from albums where id > 0 order by id desc", std::tuple{}, caption)),
              "third");
    // An aggregate without "group by" always gives one row.
    auto cursor = vantro_test::read_ok(select_at_most_one_helper(
        dao.conn, "select min(sync_cursor) from albums where web_id is not null and id > ?1", std::tuple{10},
        [](const Row& row) { return row.get<std::optional<std::int64_t>>(0); }));
    // Two levels of optional are told apart here: the outer one says that a row came back, the
    // inner one that its column was null. No id is above 10, so min() runs over nothing and gives
    // one row holding null.
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(*cursor, std::nullopt);
}

TEST_F(QueryHelpers, ListsKeepTheStatementOrder) {
    // This mapper can fail, so it returns an expected. Both columns are read first and the
    // reader's error is checked once, before the pair is handed out.
    auto id_and_mode = [](const Row& row) -> std::expected<std::pair<AlbumId, AlbumMode>, DbError> {
        RowReader r(row);
        std::pair<AlbumId, AlbumMode> value{r.get<AlbumId>(0), r.get<AlbumMode>(1)};
        if (r.error()) return std::unexpected(*r.error());
        return value;
    };
    // The id filter leaves out album 0 and the mode filter album 2, so descending order gives 3,
    // then 1.
    EXPECT_THAT(
        vantro_test::read_ok(
            select_all_helper(dao.conn, "select id, mode from albums where id > ?1 and mode = ?2 order by id desc",
                              std::tuple{0, AlbumMode::Filesystem}, id_and_mode)),
        ElementsAre(std::pair{AlbumId{3}, AlbumMode::Filesystem}, std::pair{AlbumId{1}, AlbumMode::Filesystem}));
    EXPECT_TRUE(vantro_test::read_ok(select_all_helper(dao.conn, "select id, mode from albums where id > ?1",
                                                       std::tuple{99}, id_and_mode))
                    .empty());
    // On a connection already held, inside the caller's transaction.
    auto locked = dao.conn.lock();
    // Declared after the lock, so the transaction object is destroyed while the lock is still
    // held.
    auto tx = Transaction::begin(*locked);
    ASSERT_TRUE(locked->execute_batch("insert into albums (id, caption, last_opened, sync_cursor) values (4, 'x', 0, 0)")
                    .has_value());
    // Row 4 is visible although nothing was committed, since a connection sees its own changes.
    // Album 0 is not inserted by SetUp; it is already there once the database has been opened.
    EXPECT_THAT(
        vantro_test::read_ok(select_all_helper_on_connection(*locked, "select id from albums order by id", std::tuple{},
                                                             [](const Row& row) { return row.get<AlbumId>(0); })),
        ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(QueryHelpers, EachRowInTheStatementOrder) {
    std::vector<std::pair<AlbumId, std::string>> seen;
    // The callback returns nothing, so the rows reach the test only through the captured vector.
    vantro_test::read_ok(
        select_each_helper(dao.conn, "select id, caption from albums where id > ?1 order by id desc", std::tuple{1},
                           [&](const Row& row) { seen.emplace_back(*row.get<AlbumId>(0), *row.get<std::string>(1)); }));
    EXPECT_THAT(seen, ElementsAre(std::pair{AlbumId{3}, std::string("third")},
                                  std::pair{AlbumId{2}, std::string("second")}));
}

TEST(ReorderInPlace, GivesEachPositionItsSourcesValue) {
    // The fixed seed repeats the same permutations on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (std::size_t size : {0u, 1u, 2u, 3u, 10u, 257u}) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> source(size);
            std::iota(source.begin(), source.end(), std::size_t{0});
            std::shuffle(source.begin(), source.end(), random);
            std::vector<std::string> values;
            for (std::size_t i = 0; i < size; ++i) values.push_back("value " + std::to_string(i));
            std::vector<std::string> expected;
            // Has to be built before the call, which overwrites values. With source {2, 0, 1}, the
            // values a, b, c become c, a, b: a is held, c moves to 0, b to 2, and a lands in 1.
            for (std::size_t i = 0; i < size; ++i) expected.push_back(values[source[i]]);
            reorder_in_place(values, source);
            EXPECT_EQ(values, expected);
        }
    }
}

TEST_F(QueryHelpers, AlbumIdByWebId) {
    EXPECT_EQ(vantro_test::read_ok(get_album_id_by_web_id(dao.conn, 300)), 3);
    // An unknown web_id is an empty optional inside a successful result, not an error.
    EXPECT_EQ(vantro_test::read_ok(get_album_id_by_web_id(dao.conn, 999)), std::nullopt);
}

using QueryHelpersDeathTest = QueryHelpers;

// GoogleTest runs suites whose names end in DeathTest before the others, which is what the alias
// of the fixture is for.
TEST_F(QueryHelpersDeathTest, AFaultyFixedQueryStopsTheProgram) {
    auto id = [](const Row& row) { return row.get<std::int64_t>(0); };
    // Each call below stops the program, so no result is ever there to look at.
    EXPECT_DEATH(
        {
            (void)select_at_most_one_helper(dao.conn, "select id from albums where id = ?1 and mode = ?2",
                                            std::tuple{1}, id);
        },
        "select_at_most_one_helper failed: wrong number of parameters: the statement has 2 where 1 were expected");
    // select_all_helper gives no stop message of its own, so only SQLite's text is matched.
    EXPECT_DEATH({ (void)select_all_helper(dao.conn, "select x from nowhere", std::tuple{}, id); },
                 "no such table: nowhere");
}

// A damaged row is read again at every pass: stopping on it would stop the
// program at every start. Its failure is answered.
TEST_F(QueryHelpers, DataThatDoesNotReadIsAnswered) {
    auto id = [](const Row& row) { return row.get<std::int64_t>(0); };
    // The mapper asks for a plain integer, which album 2's null cannot become; an optional would
    // have accepted it.
    const auto one = select_at_most_one_helper(dao.conn, "select web_id from albums where id = 2", std::tuple{}, id);
    ASSERT_FALSE(one.has_value());
    EXPECT_EQ(one.error().kind, DbError::Kind::Conversion);
    EXPECT_EQ(one.error().column, "web_id");
    // One null is enough to fail the whole call: the error replaces the rows mapped so far.
    const auto all = select_all_helper(dao.conn, "select web_id from albums order by id", std::tuple{}, id);
    ASSERT_FALSE(all.has_value());
    EXPECT_EQ(all.error().kind, DbError::Kind::Conversion);
    {
        // The refusal lasts for this block only. SQLite reports it while preparing, a step whose
        // other failures, such as a missing table, stop the program; this code is let through as
        // unreadable data.
        vantro_test::db::RefusedStatements refused(dao.conn, vantro_test::db::RefusedStatements::read("albums", "web_id"));
        const auto refused_read = select_all_helper(dao.conn, "select web_id from albums", std::tuple{}, id);
        ASSERT_FALSE(refused_read.has_value());
        EXPECT_EQ(refused_read.error().code, SQLITE_AUTH);
    }
}

}  // namespace
}  // namespace vantro_core::db::common
