// PageError: why a page-facing Dao operation did not do what the page asked.
//
// The text is what the page shows or logs; the kind lets a caller tell a
// refused request from a database that cannot serve it right now.
#pragma once

#include "core/base/db_error.hpp"

#include <fmt/format.h>

#include <expected>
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

// The operations that the page calls draw the line of core/base/db_error.hpp
// elsewhere: the user asked for them and waits for an answer, so every
// failure that SQLite reports for a statement (a refused, aborted or
// malformed statement as much as a full disk or a busy database) is answered
// with its text, and their transactions roll back so that nothing of it stays
// half-written. Only a stored value that does not read back (a corrupt row),
// a row our own statement must give that is missing, or our own wrong
// parameter count stops the program there.

// A failure that SQLite reported for a statement (any result code), or a path
// it could not be given: what a page operation answers rather than stops on.
[[nodiscard]] bool is_reported_failure(const DbError& error);

// A reported failure is answered as a Database error; any other DbError
// breaks what our own code guarantees and stops the program with
// "<stop_message>: <error>".
PageError database_or_impossible(const DbError& error, std::string_view stop_message);

// The same line for the page operations that give a DbError: a reported
// failure is handed on, any other stops with "<stop_message>: <error>".
std::unexpected<DbError> reported_or_impossible(DbError error, std::string_view stop_message);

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
