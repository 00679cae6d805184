#include "core/client/client_error.hpp"

#include <fmt/format.h>

namespace vantro_core::client {
namespace {

// Quotes a text the way debug forms do: backslash escapes for the quote, the
// backslash and control characters; everything else as it is.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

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
        case Kind::ServerError: return "ServerError(" + quoted(text_) + ")";
        case Kind::Throttled: {
            auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(until_.time_since_epoch()).count();
            return fmt::format("Throttled({}.{:09}s)", nanos / 1'000'000'000, nanos % 1'000'000'000);
        }
        case Kind::UnknwonError: return "UnknwonError";
        case Kind::IncompleteBody: return "IncompleteBody";
    }
    return "UnknwonError";
}

}  // namespace vantro_core::client
