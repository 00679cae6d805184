#include "core/base/page_error.hpp"

#include "core/base/fatal.hpp"

namespace vantro_core::db {

PageError database_or_impossible(const DbError& error, std::string_view stop_message) {
    if (!error.is_environmental()) impossible(fmt::format("{}: {}", stop_message, error));
    return PageError::database(error);
}

}  // namespace vantro_core::db
