#include "core/sync/unreadable_rows.hpp"

#include <fmt/format.h>

#include <utility>

namespace vantro_core::sync {

std::expected<void, db::DbError> prepare_unreadable_rows(const db::SharedConnection& connection) {
    constexpr std::string_view table = "unreadable_rows";
    auto locked = connection.lock();
    // Every step's look asks first: made once per connection, it costs no
    // statement (and no lock of the database file) on an idle pass.
    if (locked->temp_table_made(table)) return {};
    auto made = locked->execute_batch(
        "create temp table if not exists unreadable_rows (table_name text not null, row_id integer not null, "
        "primary key (table_name, row_id)) without rowid");
    if (!made) return made;
    // Made inside a transaction, the table would go with a rollback.
    if (locked->is_autocommit()) locked->mark_temp_table_made(table);
    return {};
}

std::string not_set_aside(std::string_view id_expression, std::string_view table) {
    return fmt::format("{} not in (select row_id from temp.unreadable_rows where table_name = '{}')", id_expression,
                       table);
}

db::DbError set_aside(const db::SharedConnection& connection, std::string_view table, std::int64_t row,
                      db::DbError error) {
    {
        auto locked = connection.lock();
        auto written = locked->execute("insert or ignore into temp.unreadable_rows (table_name, row_id) values (?1, ?2)",
                                       std::string(table), row);
        if (!written) return std::move(written).error();
    }
    const std::string where = fmt::format("{} row {}", table, row);
    if (error.kind == db::DbError::Kind::Conversion) {
        error.column = fmt::format("{} of {}", error.column, where);
    } else {
        error.message = fmt::format("{}: {}", where, error.message);
    }
    return error;
}

}  // namespace vantro_core::sync
