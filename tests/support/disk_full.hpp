// A real full disk for database tests: the connection's page count is capped
// (PRAGMA max_page_count) where the file stands, and a scratch table takes
// every page left, so that a write needing a new page fails with SQLITE_FULL
// exactly as it would on a full file system. The cap belongs to the
// connection: a connection opened afterwards on the same file has room again.
#pragma once

#include "core/db/sqlite/shared_connection.hpp"
#include "tests/support/db_test_util.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sqlite3.h>

namespace vantro_test::db {

inline void fill_to_the_cap(const vantro_core::db::SharedConnection& connection) {
    exec(connection, "create table filler (b blob)");
    const std::string pages = value(connection, "pragma page_count");
    auto locked = connection.lock();
    ASSERT_TRUE(locked->execute_batch(fmt::format("pragma max_page_count = {}", pages)).has_value());
    // Large rows take the free pages, small ones the room left inside them.
    for (const int size : {4000, 1000, 100, 10, 1}) {
        for (;;) {
            auto inserted = locked->execute("insert into filler (b) values (randomblob(?1))", size);
            if (inserted) continue;
            ASSERT_EQ(inserted.error().code, SQLITE_FULL) << inserted.error().to_string();
            break;
        }
    }
}

}  // namespace vantro_test::db
