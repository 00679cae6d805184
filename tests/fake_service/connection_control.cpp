/*
 * Serves an accepted socket through the library's request processing and lets another thread cut
 * it by its port pair. The serving loop enters the socket in open_, wraps it in a buffered stream,
 * waits for requests in short polls and hands each one to process_request. open_ is the state
 * shared between serving threads and callers of shut_down_connection, and mutex_ guards it. The
 * entry has to be erased before the descriptor is closed, because the lookup trusts that a listed
 * descriptor still belongs to its connection.
 */
#include "tests/fake_service/connection_control.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace vantro_test {
namespace {

using Clock = std::chrono::steady_clock;

// Reads the peer's or the local end's numeric address and its port in host byte order. On a failed
// call or a family other than IPv4 and IPv6 it returns false and leaves `ip` and `port` as they
// were.
bool address_of(socket_t sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if ((peer ? ::getpeername(sock, raw, &size) : ::getsockname(sock, raw, &size)) != 0) return false;
    std::array<char, INET6_ADDRSTRLEN> text{};
    if (address.ss_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, &address, sizeof in);
        port = ntohs(in.sin_port);
        ::inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, &address, sizeof in6);
        port = ntohs(in6.sin6_port);
        ::inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
    } else {
        return false;
    }
    ip = text.data();
    return true;
}

// Waits until `sock` has one of `events` or `limit` passes; true when it has.
bool wait_for(socket_t sock, short events, std::chrono::microseconds limit) {
    // The deadline is fixed once, so a poll repeated after a signal waits only for the time that
    // is left.
    const auto end = Clock::now() + limit;
    for (;;) {
        pollfd entry{sock, events, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Whole milliseconds are passed on: 500 microseconds become 0, a single check without
        // waiting. The clamp matters because poll takes a negative timeout as "wait for ever".
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        // Also reached on a hang-up or socket error; the recv or send that follows then reports
        // it.
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The connection as the library's request processing reads and writes it,
// with a read buffer (the request head is read a byte at a time).
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(socket_t sock, std::chrono::microseconds read_limit, std::chrono::microseconds write_limit)
        : sock_(sock), read_limit_(read_limit), write_limit_(write_limit) {}

    bool has_buffered() const { return offset_ < filled_; }

    bool is_readable() const override { return has_buffered() || wait_for(sock_, POLLIN, read_limit_); }

    bool is_writable() const override { return wait_for(sock_, POLLOUT, write_limit_); }

    ssize_t read(char* ptr, size_t size) override {
        // The socket is touched only when the buffer is used up. If recv brings 100 bytes, a
        // hundred one-byte reads cost one system call.
        if (!has_buffered()) {
            if (!wait_for(sock_, POLLIN, read_limit_)) return -1;
            ssize_t n = 0;
            do {
                n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
            } while (n < 0 && errno == EINTR);
            // 0 means the peer closed its side, a negative value an error. The offsets stay equal,
            // so the buffer still counts as empty.
            if (n <= 0) return n;
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        // May hand out less than `size`; the rest comes with later calls.
        const std::size_t n = std::min(size, filled_ - offset_);
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        ssize_t n = 0;
        do {
            // Without MSG_NOSIGNAL, writing to a connection that was shut down would raise SIGPIPE
            // and could end the process. Fewer bytes than `size` may be sent, and the count is
            // returned.
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(sock_, false, ip, port); }
    socket_t socket() const override { return sock_; }

private:
    socket_t sock_;
    std::chrono::microseconds read_limit_;
    std::chrono::microseconds write_limit_;
    std::array<char, 4096> buffer_{};
    std::size_t offset_ = 0;
    std::size_t filled_ = 0;
};

}  // namespace

bool ConnectionTrackingServer::shut_down_connection(int local_port, int peer_port) {
    // Held across the shutdown call too: the serving thread needs the same lock to erase its
    // entry, so it can't go on to close the descriptor in between.
    std::lock_guard lock(mutex_);
    const auto found = open_.find({local_port, peer_port});
    if (found == open_.end()) return false;
    ::shutdown(found->second, SHUT_RDWR);
    return true;
}

// The library's keep-alive loop: the next request is awaited for the
// keep-alive time, at most keep_alive_max_count_ requests are served, and the
// last one is answered with "Connection: close".
bool ConnectionTrackingServer::process_and_close_socket(socket_t sock) {
    std::string ip;
    int local_port = -1, peer_port = -1;
    // Both ports are needed for the key. If either lookup fails, the connection is still served
    // but can't be found by shut_down_connection.
    const bool tracked = address_of(sock, false, ip, local_port) && address_of(sock, true, ip, peer_port);
    if (tracked) {
        std::lock_guard lock(mutex_);
        open_[{local_port, peer_port}] = sock;
    }

    using std::chrono::microseconds;
    using std::chrono::seconds;
    ConnectionStream stream(sock, seconds(read_timeout_sec_) + microseconds(read_timeout_usec_),
                            seconds(write_timeout_sec_) + microseconds(write_timeout_usec_));
    bool served = false;
    // With a maximum of 5, `left` runs from 5 to 1, and at 1 process_request is told to close the
    // connection.
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
        // Waits for the next request in short steps, so that a stopping server
        // is noticed soon.
        const auto give_up = Clock::now() + seconds(keep_alive_timeout_sec_);
        // Bytes of a following request may have been read along with the previous one. Poll can't
        // see those, so the buffer is asked first.
        bool readable = stream.has_buffered();
        while (!readable && svr_sock_ != INVALID_SOCKET && Clock::now() < give_up) {
            readable = wait_for(sock, POLLIN, std::chrono::milliseconds(10));
        }
        // Idle for too long or stopping; `served` keeps the result of the last request, or false
        // if there was none.
        if (!readable) break;
        bool connection_closed = false;
        served = process_request(stream, left == 1, connection_closed, nullptr);
        if (!served || connection_closed) break;
    }

    if (tracked) {
        std::lock_guard lock(mutex_);
        open_.erase({local_port, peer_port});
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return served;
}

}  // namespace vantro_test
