// Reading lists shown on the page, where one row that cannot be read must not
// end the program.
#pragma once

#include "core/base/log.hpp"
#include "core/db/sqlite/read_helpers.hpp"

#include <string_view>
#include <tuple>
#include <vector>

namespace vantro_core::db::common {

inline constexpr std::string_view readable_lists_log_target = "vantro_core::db::common";

// Every row of the query in the statement's order, in one lock period of its
// own, like select_all_helper, except that a row the mapper cannot read (it
// answers a DbError) is left out with the Warn line "skipped an unreadable {}
// row: {}" (`what` and the error). Every failure that SQLite reports for the
// statement itself (preparing, stepping) is answered, as the page's
// operations answer them (core/base/page_error.hpp); a binding failure stops
// the program.
template <typename Mapper, typename... Params>
[[nodiscard]] std::expected<std::vector<detail::mapped_t<Mapper>>, DbError> select_all_readable_helper(
    const SharedConnection& connection, std::string_view sql, const std::tuple<Params...>& params, Mapper mapper,
    std::string_view what) {
    auto locked = connection.lock();
    auto statement = locked->prepare(sql);
    if (!statement) return reported_or_impossible(std::move(statement).error(), "select_all_readable_helper failed");
    if (auto bound = statement->bind_tuple(params); !bound) impossible(bound.error().to_string());
    std::vector<detail::mapped_t<Mapper>> values;
    for (;;) {
        auto stepped = statement->step();
        if (!stepped) return reported_or_impossible(std::move(stepped).error(), "select_all_readable_helper failed");
        if (!*stepped) break;
        auto value = detail::map_row(mapper, Row(*statement));
        if (!value) {
            log::warn(readable_lists_log_target, "skipped an unreadable {} row: {}", what, value.error());
            continue;
        }
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace vantro_core::db::common
