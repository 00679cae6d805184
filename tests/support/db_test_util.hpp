// Helpers of the database tests: database files at a chosen schema version,
// and short ways to run SQL and read results as text.
#pragma once

#include "core/base/log.hpp"
#include "core/db/schema/migrations.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vantro_test::db {

using vantro_core::db::SharedConnection;
using vantro_core::db::ValueRef;
using vantro_core::db::ValueType;

// A connection to `path`, set up as the program sets it up, with the schema
// brought to `version`.
inline SharedConnection open_at_version(const std::filesystem::path& path, std::int64_t version) {
    auto connection = SharedConnection::open(path);
    EXPECT_TRUE(connection.has_value()) << connection.error().to_string();
    auto migrated = vantro_core::db::migrations::migrate(*connection, version);
    EXPECT_TRUE(migrated.has_value()) << migrated.error().to_string();
    return std::move(*connection);
}

inline void exec(const SharedConnection& connection, std::string_view sql) {
    auto locked = connection.lock();
    auto ran = locked->execute_batch(sql);
    ASSERT_TRUE(ran.has_value()) << ran.error().to_string() << "\n" << sql;
}

// A value as text: NULL, a number, the text itself, or x'<hex>' for a BLOB.
inline std::string show(const ValueRef& v) {
    switch (v.type) {
        case ValueType::Null: return "NULL";
        case ValueType::Integer: return std::to_string(v.integer);
        case ValueType::Real: return std::to_string(v.real);
        case ValueType::Text: return std::string(v.text);
        case ValueType::Blob: {
            static constexpr char hex[] = "0123456789abcdef";
            std::string out = "x'";
            for (auto b : v.blob) {
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 0xf]);
            }
            return out + "'";
        }
    }
    return "?";
}

// Every row of the query, each as its columns joined by "|".
inline std::vector<std::string> rows(const SharedConnection& connection, std::string_view sql) {
    auto locked = connection.lock();
    std::vector<std::string> out;
    auto statement = locked->prepare(sql);
    EXPECT_TRUE(statement.has_value()) << statement.error().to_string() << "\n" << sql;
    if (!statement) return out;
    for (;;) {
        auto stepped = statement->step();
        EXPECT_TRUE(stepped.has_value()) << stepped.error().to_string();
        if (!stepped || !*stepped) break;
        std::string line;
        for (int i = 0; i < statement->column_count(); ++i) {
            if (i > 0) line += "|";
            line += show(statement->value(i));
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The one value of a query that gives one row.
inline std::string value(const SharedConnection& connection, std::string_view sql) {
    auto all = rows(connection, sql);
    EXPECT_EQ(all.size(), 1u) << sql;
    return all.empty() ? std::string() : all.front();
}

}  // namespace vantro_test::db
