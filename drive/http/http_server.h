#pragma once

#include "drive/http/router.h"
#include "platform/dispatch.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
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
};

class HttpServer {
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
    void watchHeads();

    const Router& router_;
    HttpOptions options_;
    MHD_Daemon* daemon_ = nullptr;
    platform::ThreadPool workers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::set<Exchange*> running_;
    std::set<Watch*> watches_;
    std::unordered_map<std::string, unsigned> connectionsPerNetwork_;
    std::thread watcher_;
};

}  // namespace drive
