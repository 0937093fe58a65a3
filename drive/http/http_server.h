#pragma once

#include "drive/http/router.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

// The drive's HTTP server. Connections are watched by a few threads that wait on all of them at
// once, so a client that sends slowly holds no thread; a request reaches a worker thread only
// once its whole head is in. A body is read only when its handler asks for it; a request answered
// before its body was read ends its connection, so no unread byte is taken for a request.
//
// A request's life (HttpServer::Exchange::Phase), each arrow taken in one place:
//
//   Head ──refused (431, 414, 404, 503)─────────────────────────────────────▶ Answered
//    ├──small body──▶ PreReading ──body in, to a worker──▶ Finishing ──answer──▶ Answered
//    ├──no body, to a worker──▶ Streaming ──body ends──▶ Finishing
//    └──body to come, to a worker──▶ Parked ──worker answers first──────────▶ Answered
//                                     └──worker reads──▶ Streaming
//   Parked, Streaming ──receiver refuses, or stop()──▶ Draining ──body ends──▶ Finishing
//   any ──client gone──▶ Ended
//
// A target with more than QUERY_PARAMETERS_MAX parameters never leaves Head: it is answered 414
// on the socket as soon as it is read (unanswered under TLS) and its connection ended (Ended).
//
// Parked and Finishing hold the connection suspended until the worker acts. Head and PreReading
// have deadlines (HEAD_SECONDS, SMALL_BODY_SECONDS) on the injected clock; past them the
// connection is closed unanswered. The watcher waits for the earliest deadline, and looks again
// when an earlier one is set or the clock jumps (a test's clock, which tells of its moves), so a
// test that moves the clock spends no real time waiting for a deadline. The worker's receiver is
// called without any lock it shares.
//
// Connections are shared fairly: one network holds at most CONNECTIONS_PER_NETWORK_MAX, and once
// CONNECTIONS_MAX are open, a new one takes the place of the connection idle longest (waiting for
// a head) of the network that holds the most.
namespace drive {

struct HttpOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    // PEM texts; both empty for plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
    // Receives one line per answered request, from the server's threads.
    std::function<void(const std::string&)> log;
    std::size_t workers = 64;
    // Canonical addresses (see canonicalAddress) of reverse proxies whose X-Forwarded-For names
    // the client; their own connections count against no per-network limit.
    std::vector<std::string> trustedProxies;
    // Measures the head and small-body deadlines; must outlive the server.
    const platform::Clock* clock = &platform::systemClock();
};

class HttpServer final : private platform::ClockListener {
  public:
    // The router must outlive the server.
    HttpServer(const Router& router, HttpOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, calls `bound` with the port, and only then starts serving, so that what `bound` sets
    // up is in place before the first request; returns the port, or -1 when the address cannot
    // be bound. Throws std::runtime_error.
    int start(const std::function<void(int port)>& bound = {});
    // Ends handlers waiting for bodies, lets running ones finish, and closes every connection.
    // Safe to call twice.
    void stop();

    struct Exchange;
    struct Watch;

  private:
    friend struct Callbacks;
    void dispatch(const std::shared_ptr<Exchange>& exchange, const Handler& handler);
    // Closes connections past their deadline, each as the clock reaches it, and those whose
    // client went away while a body was to come.
    void watchDeadlines();
    void clockMoved() override;
    // Under mutex_: a deadline has been set; the watcher looks again if it comes before the
    // watcher's next look.
    void deadlineSet(double deadline);
    // Under mutex_: a body is to come, whose client the watcher keeps an eye on.
    void bodyComing();
    // Under mutex_: a connection has opened; closes it, or one idle longer, past the limits.
    void admit(Watch& opened);
    // Under mutex_: ends the connection (the library sees it end and closes it).
    void close(Watch& watch);
    // Under mutex_: the connection no longer counts against the limits.
    void forget(Watch& watch);

    const Router& router_;
    HttpOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    platform::ThreadPool workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<Exchange*> running_;
    std::set<Watch*> watches_;
    // Connections open and not being closed, in all and per network.
    std::size_t open_ = 0;
    std::unordered_map<std::string, unsigned> connectionsPerNetwork_;
    std::uint64_t idleEvents_ = 0;
    // The watcher's next look at the deadlines, on the clock (infinite with none), and whether it
    // is to look sooner: a deadline set before then, a jump of the clock, a body to watch for.
    double nextLook_ = 0;
    bool lookAgain_ = false;
    // Whether the watcher looks once a second for clients gone while their bodies come.
    bool watchingBodies_ = false;
    std::thread watcher_;
};

}  // namespace drive
