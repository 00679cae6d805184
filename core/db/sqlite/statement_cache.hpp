// The prepared-statement cache of a connection (core/db/sqlite/sqlite.hpp).
//
// Connection::prepare takes a statement of the same SQL text from the cache
// when there is one that is not in use, and compiles one otherwise; a
// Statement that goes is reset, its bindings cleared (so no borrowed bytes
// stay referenced) but for the static texts (Statement::bind_static_text:
// the enumerations' texts), which stay bound for its next use, and kept for
// the next prepare of its text, up to
// statement_cache_capacity statements per connection (the one given back
// longest ago is finalized first). A batch of one statement
// (Connection::execute_batch, as "BEGIN DEFERRED" and "COMMIT") is cached the
// same way. A cached statement whose schema has changed is compiled again by
// SQLite when it runs. The cache belongs to its connection (a statement still
// out when the connection closes is finalized when it goes) and is used under
// the connection's own lock, like its statements.
#pragma once

#include "core/db/sqlite/sqlite.hpp"

#include <cstddef>

namespace vantro_core::db {

inline constexpr std::size_t statement_cache_capacity = 128;

// Finalizes every cached statement of the connection, so that the next
// prepare of any text compiles it anew: for an authorizer set afterwards to
// judge it (SQLite asks the authorizer only while compiling). Statements in
// use are not touched.
void clear_statement_cache(Connection& connection);

}  // namespace vantro_core::db
