// The HTTP layer under the Client: one pool of libcurl handles with their
// open connections, shared by every copy of a Client and every thread.
//
// A request borrows an idle handle (the most recently used first, so a warm
// keep-alive connection is reused), runs on the calling thread, and gives the
// handle back with its connections still open. DNS answers and TLS sessions are
// shared among all handles. TLS is libcurl's OpenSSL with the system's
// certificate store. Only http:// and https:// URLs are accepted; redirects are
// not followed (a 3xx answer is handed back as it is).
#pragma once

#include "core/client/client_error.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantro_core::client {

struct HttpSettings {
    // Total limit of one request, from the start of the connection until the
    // last byte of the answer's body has been read.
    std::chrono::milliseconds request_time_limit = std::chrono::seconds(300);

    // When set, receives the HTTP layer's own diagnostic text (connection
    // events, request and answer heads), on the thread that runs the request,
    // with every credential masked: the value of each credential header in
    // either direction (Authorization, Proxy-Authorization, Cookie,
    // Set-Cookie and any header whose name contains "token", such as
    // st-access-token) reads "[sensitive]", and the query of every URL (the
    // signature of a pre-signed storage URL) reads "?[sensitive]". Unset: no
    // diagnostics are produced.
    std::function<void(std::string_view)> diagnostics;

    // The monotonic clock that dates a Throttled answer; unset: the steady
    // clock. Tests set it to the manual clock that drives the sync engine.
    std::function<MonotonicClock::time_point()> now;
};

// Stops the requests that carry it. Once raised (by any thread), a request
// under way is aborted by the transfer's progress callback, which libcurl
// calls a few times a second even while nothing arrives (at least once a
// second); a request that starts later fails before anything is sent. Either
// way it fails as a connection that broke (SendRecv), so callers treat it as
// any failed request. Raising it again does nothing; it is never lowered.
class RequestCancel {
public:
    void cancel();
    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> cancelled_{false};
};

// A request that never got a complete answer head, or whose body broke off.
struct TransportFailure {
    enum class Kind {
        ConnectionFailure,  // the connection could not be opened (name, TCP, TLS)
        Timeout,            // the request's time limit ran out
        SendRecv,           // sending the request or receiving the answer broke off
        Other,              // anything else (an unusable URL, an unsupported scheme, ...)
        TooLarge,           // the answer's body passed the request's max_body_bytes
    };
    Kind kind;
    std::string description;  // the HTTP layer's wording, for log lines (URL queries masked)

    // ConnectionFailure and SendRecv -> ConnectionFailure, Timeout -> Timeout,
    // Other -> UnknwonError, TooLarge -> ServerError("Answer too large").
    ClientError to_client_error() const;
};

// An answer whose head arrived.
struct Answer {
    long status = 0;
    // In arrival order, names as sent, values without surrounding blanks.
    std::vector<std::pair<std::string, std::string>> headers;
    // The body as far as it arrived.
    std::vector<std::uint8_t> body;
    // Set when the body could not be read to its end (then `body` is partial).
    std::optional<TransportFailure> body_failure;

    // The first header of that name (ASCII case ignored).
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

enum class HttpMethod { Get, Post, Put };

// A request body handed to the HTTP layer piece by piece while it is sent, so
// that a body of megabytes need not be built whole in memory first. libcurl
// asks for the pieces in order, and asks again from the start when it sends
// the request once more (on a reused connection that died before answering).
class BodySource {
public:
    virtual ~BodySource() = default;
    // The body's length in bytes, sent as its Content-Length.
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    // Fills `out` with the body's bytes from `offset` on; `out` never reaches
    // past size(). False when they cannot be read: the request then stops
    // before the rest is sent and fails with kind Other.
    [[nodiscard]] virtual bool read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;
    // Header lines "Name: value", sent in this order after the ones the HTTP
    // layer always sends (Host, Accept).
    std::vector<std::string> headers;
    // Sent as the body of a POST or PUT, with its Content-Length.
    std::span<const std::uint8_t> body;
    // The most answer body bytes that are read (answer_limits.hpp gives each
    // kind's). An answer that announces more, or sends more, is not read
    // further: its connection is dropped, and the answer comes back with what
    // had arrived dropped and `body_failure` of kind TooLarge.
    std::uint64_t max_body_bytes = 0;
    // When set, a PUT's body is read from it as it goes out, in place of
    // `body`; it must outlive the request.
    BodySource* body_source = nullptr;
};

class HttpPool {
public:
    // Stops the program if the HTTP layer cannot be set up.
    explicit HttpPool(HttpSettings settings);
    ~HttpPool();
    HttpPool(const HttpPool&) = delete;
    HttpPool& operator=(const HttpPool&) = delete;

    // Runs one request on the calling thread; any number may run at once.
    // Reads the whole answer into memory, up to the request's max_body_bytes. A request given a `cancel` flag
    // fails as soon as that flag is raised (RequestCancel).
    [[nodiscard]] std::expected<Answer, TransportFailure> perform(const HttpRequest& request,
                                                    const RequestCancel* cancel = nullptr) const;

    const HttpSettings& settings() const { return settings_; }

private:
    struct Shared;
    HttpSettings settings_;
    std::unique_ptr<Shared> shared_;
};

}  // namespace vantro_core::client
