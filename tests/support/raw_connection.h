#pragma once

#include <chrono>
#include <string>
#include <string_view>

// A plain TCP connection to 127.0.0.1, for requests no HTTP client would send: bodies to paths
// that take none, heads that never end, requests hidden in a body.
class RawConnection {
  public:
    // `from`: the local IPv4 address to connect from (any of 127.0.0.0/8 works on loopback).
    explicit RawConnection(int port, const char* from = nullptr);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    // False once the peer has closed the connection.
    bool send(std::string_view bytes);
    // Tells the peer nothing more will come (the connection stays open for reading).
    void finishSending();
    // Everything the peer sends until it closes the connection (or 30 s pass, or the time set).
    std::string readToEnd();
    // How long a read waits for the peer at most, from now on.
    void setReadTimeout(std::chrono::milliseconds timeout);
    // Whether the last readToEnd ended because the peer closed the connection, not on time.
    bool endedByPeer() const { return ended_; }
    // What the peer sends until an answer's head is complete.
    std::string readHead();

  private:
    int fd_;
    bool connected_ = false;
    bool ended_ = false;
};
