// A TCP proxy that makes loopback behave like a wide-area link, for the benchmarks: every byte
// arrives half a round trip after it was sent, each direction is one link of a fixed bandwidth
// that all connections share (bytes wait their turn on it, first come first served), and every
// new connection costs a round trip before its first byte moves, as a handshake would. Prints
// its port on standard output once it listens, then serves until killed.
//
//   shaping_proxy TARGET_HOST TARGET_PORT RTT_MS UP_MBIT DOWN_MBIT [LISTEN_PORT]
//
// "Up" is from the connecting client to the target. Each connection holds at most a few round
// trips of bytes in the proxy, so a sender is slowed as a full link would slow it.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t CHUNK = 16 * 1024;

// One direction of the link: bytes leave it one after another at its rate.
class Link {
  public:
    explicit Link(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

    // When a chunk of `size` bytes that reached the link at `arrived` has left it.
    Clock::time_point pass(Clock::time_point arrived, std::size_t size) {
        std::lock_guard lock(mutex_);
        const Clock::time_point start = std::max(arrived, free_);
        free_ = start + std::chrono::duration_cast<Clock::duration>(
                            Seconds(static_cast<double>(size) / bytesPerSecond_));
        return free_;
    }

  private:
    const double bytesPerSecond_;
    std::mutex mutex_;
    Clock::time_point free_{};
};

struct Settings {
    std::string host;
    std::string port;
    Clock::duration oneWay{};
    std::size_t queueMax = 0;  // bytes one direction of a connection may hold
};

// Bytes of one direction of one connection, between reading them and writing them on.
class Pipe {
  public:
    struct Chunk {
        std::string bytes;  // empty: the sender has finished
        Clock::time_point due;
    };

    explicit Pipe(std::size_t max) : max_(max) {}

    void push(Chunk chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ < max_ || closed_; });
        held_ += chunk.bytes.size();
        chunks_.push_back(std::move(chunk));
        changed_.notify_all();
    }
    // The next chunk, or nothing once the pipe is closed.
    bool pop(Chunk& chunk) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !chunks_.empty() || closed_; });
        if (chunks_.empty()) return false;
        chunk = std::move(chunks_.front());
        chunks_.pop_front();
        held_ -= chunk.bytes.size();
        changed_.notify_all();
        return true;
    }
    // The other end went away: nothing more is read or written.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        chunks_.clear();
        changed_.notify_all();
    }

  private:
    const std::size_t max_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;
    std::size_t held_ = 0;
    bool closed_ = false;
};

bool writeAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Moves one direction: reads from `from`, lets each chunk through the link and the delay, and
// writes it to `to`; passes an end of stream on as one.
void relay(int from, int to, Link& link, const Settings& settings) {
    Pipe pipe(settings.queueMax);
    std::thread writer([&] {
        Pipe::Chunk chunk;
        while (pipe.pop(chunk)) {
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                ::shutdown(to, SHUT_WR);
                return;
            }
            if (!writeAll(to, chunk.bytes)) {
                pipe.close();
                ::shutdown(from, SHUT_RD);
                return;
            }
        }
    });
    std::string buffer(CHUNK, '\0');
    while (true) {
        const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
        const Clock::time_point now = Clock::now();
        if (n <= 0) {
            pipe.push({"", link.pass(now, 0) + settings.oneWay});
            break;
        }
        const auto size = static_cast<std::size_t>(n);
        pipe.push({buffer.substr(0, size), link.pass(now, size) + settings.oneWay});
    }
    writer.join();
}

int connectTo(const Settings& settings) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(settings.host.c_str(), settings.port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
        fd = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

void serve(int client, Link& up, Link& down, const Settings& settings) {
    // The handshake's round trip: the client's first bytes wait in its socket meanwhile.
    std::this_thread::sleep_for(2 * settings.oneWay);
    const int target = connectTo(settings);
    if (target < 0) {
        ::close(client);
        return;
    }
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(target, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread back([&] { relay(target, client, down, settings); });
    relay(client, target, up, settings);
    back.join();
    ::close(target);
    ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6 || argc > 7) {
        std::fprintf(stderr,
                     "usage: %s TARGET_HOST TARGET_PORT RTT_MS UP_MBIT DOWN_MBIT [LISTEN_PORT]\n",
                     argv[0]);
        return 2;
    }
    Settings settings;
    settings.host = argv[1];
    settings.port = argv[2];
    const double rtt = std::atof(argv[3]) / 1000;
    const double upRate = std::atof(argv[4]) * 1e6 / 8;
    const double downRate = std::atof(argv[5]) * 1e6 / 8;
    settings.oneWay = std::chrono::duration_cast<Clock::duration>(Seconds(rtt / 2));
    // Two round trips of the faster direction, as a sender's window would allow.
    settings.queueMax = std::max<std::size_t>(
        256 * 1024, static_cast<std::size_t>(2 * rtt * std::max(upRate, downRate)));
    Link up(upRate);
    Link down(downRate);

    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(argc == 7 ? std::atoi(argv[6]) : 0));
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 512) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("shaping_proxy");
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    while (true) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0) continue;
        // Each connection ends on its own; the proxy is killed, never stopped.
        std::thread([client, &up, &down, &settings] {
            serve(client, up, down, settings);
        }).detach();
    }
}
