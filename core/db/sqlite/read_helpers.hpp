// Generic read helpers of the data-access code: a fixed SQL text, its
// parameters (a tuple; value i is bound to ?i) and a row mapper that turns the
// current row into a value.
//
// A row mapper is called as mapper(const Row&) and gives either the value or
// std::expected<value, DbError>; it must not use the database.
//
// Statements are prepared for the call and finalized before it returns.
// "No row" is not an error. An environmental failure (a busy or locked
// database past the busy timeout, an I/O error, ...: core/base/db_error.hpp)
// is answered as the DbError, and so is data that cannot be read (a column
// the mapper cannot convert, a read the authorizer refuses: a damaged row must
// not stop the program at every start); any other failure (preparing, a
// parameter count that does not match, binding) is an impossible state for
// these fixed queries and stops the program, except in select_each_helper,
// which serves the page's lists (see there).
#pragma once

#include "core/base/event_sink.hpp"
#include "core/base/fatal.hpp"
#include "core/base/page_error.hpp"
#include "core/base/try.hpp"
#include "core/db/sqlite/shared_connection.hpp"
#include "core/db/sqlite/sql_value.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantro_core::db::common {

namespace detail {

template <typename Mapper>
using mapper_result_t = std::invoke_result_t<Mapper&, const Row&>;

template <typename T>
struct expected_value {
    using type = T;
};
template <typename T, typename E>
struct expected_value<std::expected<T, E>> {
    using type = T;
};

template <typename Mapper>
using mapped_t = typename expected_value<mapper_result_t<Mapper>>::type;

// A mapper that gives a plain value cannot fail.
template <typename Mapper>
[[nodiscard]] std::expected<mapped_t<Mapper>, DbError> map_row(Mapper& mapper, const Row& row) {
    return mapper(row);
}

// Prepares, binds and steps once; no row gives none.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::optional<mapped_t<Mapper>>, DbError> query_first(Connection& connection, std::string_view sql,
                                                                     const std::tuple<Params...>& params,
                                                                     Mapper mapper) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement).error());
    if (auto bound = statement->bind_tuple(params); !bound) return std::unexpected(std::move(bound).error());
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(std::move(stepped).error());
    if (!*stepped) return std::optional<mapped_t<Mapper>>{};
    auto value = map_row(mapper, Row(*statement));
    if (!value) return std::unexpected(std::move(value).error());
    return std::optional<mapped_t<Mapper>>(std::move(*value));
}

// Prepares, binds and steps to the end, mapping every row.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::vector<mapped_t<Mapper>>, DbError> query_all(Connection& connection, std::string_view sql,
                                                                 const std::tuple<Params...>& params,
                                                                 Mapper mapper) {
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(std::move(statement).error());
    if (auto bound = statement->bind_tuple(params); !bound) return std::unexpected(std::move(bound).error());
    std::vector<mapped_t<Mapper>> values;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return std::unexpected(std::move(stepped).error());
        if (!*stepped) break;
        auto value = map_row(mapper, Row(*statement));
        if (!value) return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
    }
    return values;
}

// A failure that the stored data, not our code, decides: a stored value that
// does not convert (a hand-edited or damaged row) or a read that the
// database's authorizer refuses. Read again at every pass, such a row would
// stop the program at every start; it is answered instead, for the caller to
// leave the row aside or end its pass.
inline bool is_unreadable_data(const DbError& error) {
    return error.kind == DbError::Kind::Conversion ||
           (error.kind == DbError::Kind::Sqlite && error.code == 23 /* SQLITE_AUTH */);
}

// An environmental failure (core/base/db_error.hpp) or unreadable data is
// handed on; any other (a fixed query that does not prepare, a wrong
// parameter count) stops the program with `stop_message` (when given) and
// the error.
inline std::unexpected<DbError> environmental_or_stop(DbError error, std::string_view stop_message = {}) {
    if (is_unreadable_data(error)) return std::unexpected(std::move(error));
    if (stop_message.empty()) {
        if (!error.is_environmental()) impossible(error.to_string());
        return std::unexpected(std::move(error));
    }
    return environmental_or_impossible(std::move(error), stop_message);
}

}  // namespace detail

// The first row of the query, or none. One lock period: takes the lock,
// reads, releases it. When several rows match, the first one the statement
// gives is taken and the rest is not read. An environmental failure (a busy
// or locked database, an I/O error, ...) or unreadable data is answered; any
// other failure stops the program with "select_at_most_one_helper failed: "
// and the error.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::optional<detail::mapped_t<Mapper>>, DbError> select_at_most_one_helper(
    const SharedConnection& connection, std::string_view sql, const std::tuple<Params...>& params, Mapper mapper) {
    auto locked = connection.lock();
    auto result = detail::query_first(*locked, sql, params, std::move(mapper));
    if (!result) return detail::environmental_or_stop(std::move(result).error(), "select_at_most_one_helper failed");
    return std::move(*result);
}

// Every row of the query in the statement's order (empty when none matches),
// on a connection whose lock the caller holds (usually inside the caller's
// transaction). An environmental failure or unreadable data is answered; any
// other stops the program with the error; no partial list is ever returned.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::vector<detail::mapped_t<Mapper>>, DbError> select_all_helper_on_connection(
    Connection& connection, std::string_view sql, const std::tuple<Params...>& params, Mapper mapper) {
    auto result = detail::query_all(connection, sql, params, std::move(mapper));
    if (!result) return detail::environmental_or_stop(std::move(result).error());
    return std::move(*result);
}

// select_all_helper_on_connection in one lock period of its own.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::vector<detail::mapped_t<Mapper>>, DbError> select_all_helper(
    const SharedConnection& connection, std::string_view sql, const std::tuple<Params...>& params, Mapper mapper) {
    auto locked = connection.lock();
    return select_all_helper_on_connection(*locked, sql, params, std::move(mapper));
}

// Calls `each` with every row of the query, in the statement's order, on a
// connection whose lock the caller holds (`each` must not take the lock). It
// serves the lists that the page asks for, so every failure that SQLite
// reports for the statement (preparing or stepping, so possibly after some
// rows were handed to `each`) is answered (core/base/page_error.hpp); a
// binding failure stops the program. What `each` makes of a row is its own
// affair.
template <typename Each, typename... Params>
[[nodiscard]] std::expected<void, DbError> select_each_helper_on_connection(Connection& connection,
                                                                            std::string_view sql,
                                                                            const std::tuple<Params...>& params,
                                                                            Each each) {
    auto statement = connection.prepare(sql);
    if (!statement) return reported_or_impossible(std::move(statement).error(), "select_each_helper failed");
    if (auto bound = statement->bind_tuple(params); !bound) impossible(bound.error().to_string());
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return reported_or_impossible(std::move(stepped).error(), "select_each_helper failed");
        if (!*stepped) break;
        each(Row(*statement));
    }
    return {};
}

// select_each_helper_on_connection in one lock period of its own.
template <typename Each, typename... Params>
[[nodiscard]] std::expected<void, DbError> select_each_helper(const SharedConnection& connection, std::string_view sql,
                                                              const std::tuple<Params...>& params, Each each) {
    auto locked = connection.lock();
    return select_each_helper_on_connection(*locked, sql, params, std::move(each));
}

// Puts `values` in a new order in place: afterwards values[i] holds what
// values[source[i]] held. `source` must be a permutation of the positions.
template <typename T>
void reorder_in_place(std::vector<T>& values, const std::vector<std::size_t>& source) {
    std::vector<bool> done(values.size(), false);
    for (std::size_t start = 0; start < values.size(); ++start) {
        if (done[start]) continue;
        // The value at `start` steps aside; each position of its cycle then
        // takes its source's value, and the last one takes the held value.
        T held = std::move(values[start]);
        std::size_t at = start;
        while (source[at] != start) {
            values[at] = std::move(values[source[at]]);
            done[at] = true;
            at = source[at];
        }
        values[at] = std::move(held);
        done[at] = true;
    }
}

// The album whose server group id is `web_id`, or none.
[[nodiscard]] std::expected<std::optional<AlbumId>, DbError> get_album_id_by_web_id(const SharedConnection& connection,
                                                                                    std::int64_t web_id);

}  // namespace vantro_core::db::common
