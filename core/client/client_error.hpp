// ClientError: the one error value of every request the program makes, to the
// service's API or to a pre-signed storage URL. Each kind names what went wrong
// in the caller's terms; the request path logs its own line for each failure.
#pragma once

#include <chrono>
#include <string>

namespace vantro_core::client {

// The clock of `ClientError::throttled_until`: the monotonic clock that the
// program's timers use, so a caller can sleep until that instant directly.
using MonotonicClock = std::chrono::steady_clock;

class ClientError {
public:
    // Declaration order is part of the contract (the page and logs rely on it).
    enum class Kind {
        ConnectionFailure,  // no answer: could not connect, or the connection broke before the answer head
        Timeout,            // the request's total time limit ran out
        ServerError,        // an error status (text = its body), or a JSON call's answer was not JSON
        Throttled,          // status 429; `throttled_until` is when the caller may try again
        UnknwonError,       // any other failure of the HTTP layer (spelled so on purpose)
        IncompleteBody,     // a pre-signed download's body broke off (raised by the download step)
    };

    static ClientError connection_failure() { return ClientError(Kind::ConnectionFailure); }
    static ClientError timeout() { return ClientError(Kind::Timeout); }
    static ClientError server_error(std::string text) {
        ClientError e(Kind::ServerError);
        e.text_ = std::move(text);
        return e;
    }
    static ClientError throttled(MonotonicClock::time_point until) {
        ClientError e(Kind::Throttled);
        e.until_ = until;
        return e;
    }
    static ClientError unknwon_error() { return ClientError(Kind::UnknwonError); }
    static ClientError incomplete_body() { return ClientError(Kind::IncompleteBody); }

    Kind kind() const { return kind_; }
    // The answer's text of a ServerError; empty for every other kind.
    const std::string& server_text() const { return text_; }
    // The instant of a Throttled; the clock's epoch for every other kind.
    MonotonicClock::time_point throttled_until() const { return until_; }

    // The text a front-end command answers with: "Connection failure", "timeout",
    // "Server error" (the answer's text is dropped), "Throttled", "Unknown error",
    // "Incomplete body".
    std::string to_user_text() const;

    // The form used inside log lines: the kind's name, then for ServerError the
    // quoted, escaped text and for Throttled the instant (seconds on the monotonic
    // clock), each in parentheses: ServerError("Non json output").
    std::string debug_text() const;

    friend bool operator==(const ClientError&, const ClientError&) = default;

private:
    explicit ClientError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string text_;
    MonotonicClock::time_point until_{};
};

}  // namespace vantro_core::client
