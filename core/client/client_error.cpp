/*
 * Turns an error value into two texts: a fixed phrase for the front end, which leaves out the
 * server's text and the throttle instant, and a form for log lines that shows them in parentheses.
 */
#include "core/client/client_error.hpp"

#include "core/json/error.hpp"

#include <fmt/format.h>

namespace vantro_core::client {

std::string ClientError::to_user_text() const {
    switch (kind_) {
        case Kind::ConnectionFailure: return "Connection failure";
        case Kind::Timeout: return "timeout";
        case Kind::ServerError: return "Server error";
        case Kind::Throttled: return "Throttled";
        case Kind::UnknwonError: return "Unknown error";
        case Kind::IncompleteBody: return "Incomplete body";
    }
    return "Unknown error";
}

std::string ClientError::debug_text() const {
    switch (kind_) {
        case Kind::ConnectionFailure: return "ConnectionFailure";
        case Kind::Timeout: return "Timeout";
        case Kind::ServerError: return "ServerError(" + json::debug_quoted(text_) + ")";
        case Kind::Throttled: {
            auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(until_.time_since_epoch()).count();
            // The fraction is padded to nine digits so that its leading zeros survive:
            // 2'000'000'005 ns splits into 2 and 5 and prints as Throttled(2.000000005s), not
            // 2.5s.
            return fmt::format("Throttled({}.{:09}s)", nanos / 1'000'000'000, nanos % 1'000'000'000);
        }
        case Kind::UnknwonError: return "UnknwonError";
        case Kind::IncompleteBody: return "IncompleteBody";
    }
    return "UnknwonError";
}

}  // namespace vantro_core::client
