// Dao: the data-access object through which the front-end commands, the sync
// engine and the shell reach the database: the connection handle and the
// event sink that data-access functions report changes to.
#pragma once

#include "core/db/db_error.hpp"
#include "core/db/event_sink.hpp"
#include "core/db/shared_connection.hpp"

#include <expected>
#include <filesystem>

namespace vantro_core::db::front_dao {

class Dao {
public:
    SharedConnection conn;
    SharedEventSink sink;

    // Opens (creating it when missing) the database file, sets the connection
    // up (core/db/shared_connection.hpp), brings the schema to the latest
    // version (core/db/migrations.hpp) and stores the default download policy
    // when the stored one is the empty text, logging "seeded the default
    // download policy" (Info, target vantro_core::db::migrations) when it did.
    // Called once at start-up, before any other thread uses the database.
    // On failure nothing is kept (the sink handle is released); the schema
    // stays at its last committed step.
    static std::expected<Dao, DbError> open(const std::filesystem::path& path, SharedEventSink sink);

    // A second Dao sharing the same connection and sink; nothing is copied.
    Dao clone() const { return Dao(conn, sink); }

    Dao(Dao&&) = default;
    Dao& operator=(Dao&&) = default;
    Dao(const Dao&) = delete;  // sharing is spelled clone()
    Dao& operator=(const Dao&) = delete;

private:
    Dao(SharedConnection c, SharedEventSink s) : conn(std::move(c)), sink(std::move(s)) {}
};

}  // namespace vantro_core::db::front_dao
