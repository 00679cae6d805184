// PageError: why a page-facing Dao operation did not do what the page asked.
//
// The text is what the page shows or logs; the kind lets a caller tell a
// refused request from a database that cannot serve it right now.
#pragma once

#include "core/base/db_error.hpp"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace vantro_core::db {

struct PageError {
    enum class Kind {
        Invalid,     // a value the page may not send (an unknown order or language)
        NotFound,    // the album, photo or registration the request names is gone
        NotAllowed,  // the request cannot stand in the current state (signed out, master album, not online yet)
        Database,    // the database failed (a full disk, an I/O error, a busy file, ...); the text is the DbError's
        Io,          // a file operation outside the database failed
    };

    Kind kind = Kind::Database;
    std::string text;

    static PageError invalid(std::string_view text) { return {Kind::Invalid, std::string(text)}; }
    static PageError not_found(std::string_view text) { return {Kind::NotFound, std::string(text)}; }
    static PageError not_allowed(std::string_view text) { return {Kind::NotAllowed, std::string(text)}; }
    static PageError database(const DbError& error) { return {Kind::Database, error.to_string()}; }
    static PageError io(std::string text) { return {Kind::Io, std::move(text)}; }

    friend bool operator==(const PageError&, const PageError&) = default;
};

// An environmental failure (the disk, the file system, a busy database) is
// answered as a Database error; any other DbError breaks what our own code
// guarantees and stops the program with "<stop_message>: <error>".
PageError database_or_impossible(const DbError& error, std::string_view stop_message);

}  // namespace vantro_core::db

namespace vantro_core::db::front_dao {
using db::PageError;
}  // namespace vantro_core::db::front_dao

template <>
struct fmt::formatter<vantro_core::db::PageError> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const vantro_core::db::PageError& error, FormatContext& ctx) const {
        return fmt::formatter<std::string_view>::format(error.text, ctx);
    }
};
