/*
 * Sits between HTTP clients and a server on loopback, passing bytes both ways while it can park,
 * refuse or corrupt chosen requests. One thread accepts clients; a client then gets a thread that
 * parses and forwards its requests and, once the upstream connects, a second that copies answers
 * back. Flags, rules, counters and the socket list are shared under mutex_, and changed_ wakes
 * those waiting on them. Relay threads only shut sockets down; the destructor closes the
 * descriptors after joining the threads, so no number is reused while a thread still uses it.
 */
#include "tests/support/holding_relay.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool sendAll(int fd, const char* bytes, std::size_t size) {
    while (size > 0) {
        // send may take only part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The body's length a request head announces; -1 for a body this relay cannot frame.
long long bodyLength(const std::string& head) {
    const std::string text = lower(head);
    if (text.find("\r\ntransfer-encoding:") != std::string::npos) return -1;
    const auto at = text.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    // The 17 skipped characters are the line break, the name and its colon; stoll passes over the
    // space and stops at the line end, so "Content-Length: 42" gives 42.
    return std::stoll(text.substr(at + 17));
}

const std::string REFUSAL_BODY = R"({"error":"Held back by the test"})";
const std::string REFUSAL =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\n"
    "Content-Length: " +
    std::to_string(REFUSAL_BODY.size()) + "\r\nConnection: close\r\n\r\n" + REFUSAL_BODY;

}  // namespace

HoldingRelay::HoldingRelay() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        throw std::runtime_error("the relay cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept(); });
}

HoldingRelay::~HoldingRelay() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        // Shutting down before the wake-up makes a parked request's later 400 fail to send, so it
        // stays unanswered. It also ends blocked reads in the relay threads.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Once the acceptor is gone connections_ can no longer grow, so it can be walked without the
    // lock.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    for (int fd : sockets_) ::close(fd);
    ::close(listener_);
}

void HoldingRelay::setUpstream(int port) {
    std::lock_guard lock(mutex_);
    upstream_ = port;
}

void HoldingRelay::hold(const std::string& text) {
    std::lock_guard lock(mutex_);
    holds_.push_back(text);
}

void HoldingRelay::holdNothing() {
    std::lock_guard lock(mutex_);
    holds_.clear();
}

void HoldingRelay::refuseHeld() {
    {
        std::lock_guard lock(mutex_);
        refusing_ = true;
    }
    changed_.notify_all();
}

void HoldingRelay::damage(const std::string& text, std::size_t times) {
    std::lock_guard lock(mutex_);
    damages_.emplace_back(text, times);
}

std::size_t HoldingRelay::damaged() {
    std::lock_guard lock(mutex_);
    return damagedCount_;
}

bool HoldingRelay::toDamage(const std::string& target) {
    std::lock_guard lock(mutex_);
    for (auto& [text, left] : damages_) {
        // A used-up rule is passed over, so a later one that also matches can still apply.
        if (left == 0 || target.find(text) == std::string::npos) continue;
        --left;
        ++damagedCount_;
        return true;
    }
    return false;
}

bool HoldingRelay::waitForHeld(std::size_t count, double seconds) {
    std::unique_lock lock(mutex_);
    // heldCount_ never falls, so requests already refused still count and the wait may return at
    // once.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return heldCount_ >= count; });
}

void HoldingRelay::accept() {
    for (;;) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        if (ending_) {
            ::close(client);
            return;
        }
        sockets_.push_back(client);
        connections_.emplace_back([this, client] { relay(client); });
    }
}

void HoldingRelay::relay(int client) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    {
        std::lock_guard lock(mutex_);
        // Registered before the check: if the destructor has already gone through the list, this
        // thread must leave by itself, and the descriptor still gets closed there.
        sockets_.push_back(upstream);
        if (ending_) return;
    }
    int port = 0;
    {
        std::lock_guard lock(mutex_);
        port = upstream_;
    }
    sockaddr_in address = loopback(port);
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::shutdown(client, SHUT_RDWR);
        return;
    }
    // Answers pass through untouched; when either side closes, both are closed, but for a client
    // whose request is held: it is answered by the relay, even once the server has gone.
    bool holding = false;  // guarded by mutex_
    // The thread refers to the local holding, which stays valid because the join below comes
    // before relay returns.
    std::thread answers([this, client, upstream, &holding] {
        char chunk[65536];
        ssize_t n = 0;
        while ((n = ::recv(upstream, chunk, sizeof chunk, 0)) > 0) {
            if (!sendAll(client, chunk, static_cast<std::size_t>(n))) break;
        }
        ::shutdown(upstream, SHUT_RDWR);
        std::lock_guard lock(mutex_);
        if (!holding) ::shutdown(client, SHUT_RDWR);
    });
    forwardRequests(client, upstream, holding);
    ::shutdown(client, SHUT_RDWR);
    ::shutdown(upstream, SHUT_RDWR);
    answers.join();
}

bool HoldingRelay::held(const std::string& target, bool& holding) {
    std::unique_lock lock(mutex_);
    const bool named = std::any_of(holds_.begin(), holds_.end(), [&](const std::string& text) {
        return target.find(text) != std::string::npos;
    });
    if (!named) return false;
    holding = true;
    ++heldCount_;
    changed_.notify_all();
    // The wait gives up mutex_, so other connections carry on. refusing_ is never reset, so
    // requests held after a refusal go straight on to the 400.
    changed_.wait(lock, [this] { return refusing_ || ending_; });
    return true;
}

void HoldingRelay::forwardRequests(int client, int upstream, bool& holding) {
    std::string buffer;
    char chunk[65536];
    const auto receive = [&] {
        const ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    for (;;) {
        std::size_t end = 0;
        while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
            if (!receive()) return;
        }
        const std::string head = buffer.substr(0, end + 4);
        buffer.erase(0, end + 4);
        const std::size_t space = head.find(' ');
        // For "POST /a HTTP/1.1" the spaces are at 4 and 7, giving two characters from 5: "/a".
        const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
        const long long length = bodyLength(head);
        if (length < 0) return;
        if (held(target, holding)) {
            sendAll(client, REFUSAL.data(), REFUSAL.size());
            return;
        }
        if (!sendAll(upstream, head.data(), head.size())) return;
        auto left = static_cast<std::size_t>(length);
        // The length test comes first so that a request without a body does not use up a rule.
        bool damaging = left > 0 && toDamage(target);
        while (left > 0) {
            if (buffer.empty() && !receive()) return;
            // Flips one bit of the first body byte, 'a' to 'A' for instance, and only in the first
            // piece.
            if (damaging) buffer[0] = static_cast<char>(buffer[0] ^ 0x20);
            damaging = false;
            // Stops at the body's end: with 10 bytes left and 25 buffered, 10 go out and 15 stay
            // for the next head.
            const std::size_t part = std::min(left, buffer.size());
            if (!sendAll(upstream, buffer.data(), part)) return;
            buffer.erase(0, part);
            left -= part;
        }
    }
}
