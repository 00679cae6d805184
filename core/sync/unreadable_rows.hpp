// Rows a step could not read (a stored value that does not convert: damaged by
// hand or by a faulty tool) are left aside for the rest of the process, so the
// step's other rows still move; the row is named once, at Error, by the pass
// that met it (the error answered here names its table and row id).
//
// The list lives in a temporary table of the connection: it is not part of the
// database file, so the stored data keeps its form, and it is empty again at
// the next start (the row is then named again, once).
//
// A query that names not_set_aside(...) needs the table: its function calls
// prepare_unreadable_rows first.
#pragma once

#include "core/base/db_error.hpp"
#include "core/db/sqlite/shared_connection.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vantro_core::sync {

// Creates the connection's list when it is missing.
[[nodiscard]] std::expected<void, db::DbError> prepare_unreadable_rows(const db::SharedConnection& connection);

// SQL: "<id_expression> not in (the rows of `table` set aside)". `table` is
// one of the fixed table names of the steps' queries.
std::string not_set_aside(std::string_view id_expression, std::string_view table);

// Leaves the row aside and answers `error` naming the table and the row id.
// When the list cannot be written, that error is answered instead.
[[nodiscard]] db::DbError set_aside(const db::SharedConnection& connection, std::string_view table, std::int64_t row,
                                    db::DbError error);

}  // namespace vantro_core::sync
