// The fake service's HTTP server, which keeps track of the connections it
// accepted, so that a request handler can cut its own connection before any
// answer byte is written.
//
// Each accepted connection is served on one worker thread by the same request
// processing as the library's own server, with the library's timeouts and
// keep-alive limits; only the loop around it is ours. While that loop runs the
// connection is in a table of open connections, and it leaves the table
// before its socket is closed, so a shut-down can never reach a descriptor
// that was closed meanwhile or reused by another part of the process (a
// client's socket, say).
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <utility>

namespace vantro_test {

class ConnectionTrackingServer : public httplib::Server {
public:
    // Shuts down (both directions) the accepted connection whose local port is
    // `local_port` and whose peer port is `peer_port`, as a request handler
    // sees them (Request::local_port, Request::remote_port). Returns whether
    // such a connection is open. Any thread.
    bool shut_down_connection(int local_port, int peer_port);

private:
    bool process_and_close_socket(socket_t sock) override;

    std::mutex mutex_;
    std::map<std::pair<int, int>, socket_t> open_;  // by (local port, peer port)
};

}  // namespace vantro_test
