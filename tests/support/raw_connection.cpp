/*
 * Opens a blocking loopback socket, sends raw bytes and reads replies up to the blank line after a
 * head or until the stream ends, with failures reported through return values and flags.
 */
#include "tests/support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

RawConnection::RawConnection(int port, const char* from)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Binding must precede connect, which would otherwise choose the source address itself; port 0
    // leaves the local port to the system.
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    setReadTimeout(std::chrono::seconds(30));
}

void RawConnection::setReadTimeout(std::chrono::milliseconds timeout) {
    // 1500 ms splits into 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

RawConnection::~RawConnection() { ::close(fd_); }

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawConnection::finishSending() { ::shutdown(fd_, SHUT_WR); }

std::string RawConnection::readToEnd() {
    std::string all;
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0)
        all.append(chunk, static_cast<std::size_t>(n));
    // An orderly close gives 0 and a reset ECONNRESET; a timeout leaves another errno, so ended_
    // is false.
    ended_ = n == 0 || errno == ECONNRESET;
    return all;
}

std::string RawConnection::readHead() {
    std::string head;
    // Reads one byte at a time, so the body stays in the socket for readToEnd.
    char c = 0;
    while (!head.ends_with("\r\n\r\n") && ::recv(fd_, &c, 1, 0) == 1) head += c;
    return head;
}
