// Cutting one of the fake service's accepted connections from inside a
// request handler, before any answer byte is written.
#pragma once

namespace vantro_test {

// Shuts down (both directions) the process's TCP socket whose local port is
// `local_port` and whose peer port is `peer_port`: the server's end of one
// connection (the client's end has those ports the other way round). Returns
// whether such a socket was found.
bool shut_down_connection(int local_port, int peer_port);

}  // namespace vantro_test
