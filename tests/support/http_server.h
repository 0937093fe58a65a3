#pragma once

#include "tests/support/drive_request.h"
#include "tests/support/reply.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

// A real HTTP server on 127.0.0.1 at a port the system picks, for tests. The constructor returns
// once it accepts connections; the destructor lets held answers go, stops it and joins its
// threads. It logs every request and answers from a handler table keyed by method and path, with
// one-shot scripted replies (faults included) taking precedence.
//
// Paths: an exact path ("/api/me"), or a prefix ending in "*" ("/r2/parts/*"). The exact path wins,
// then the longest prefix.
class HttpServer {
  public:
    using Handler = std::function<Reply(const DriveRequest&)>;

    struct Options {
        // Keep request bodies in the log; a benchmark sending gigabytes turns this off.
        bool keepBodies = true;
        // Serve HTTPS with this certificate and key (PEM files) when both are given.
        std::filesystem::path tlsCert{};
        std::filesystem::path tlsKey{};
    };

    HttpServer();
    explicit HttpServer(Options options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>", or https when serving TLS
    std::string origin() const;

    // Adds or replaces the handler for method and path. Handlers run on the server's threads, any
    // number at once.
    void route(const std::string& method, const std::string& path, Handler handler);
    // Queues replies for method and path; each matching request takes the next one instead of
    // the handler's answer, until they run out.
    void script(const std::string& method, const std::string& path, std::vector<Reply> replies);
    // Lets every held answer go, and answers held from now on go at once.
    void release();
    // Makes requests to this route wait until `count` of them are in flight at the same time
    // (or release() or the server stops); once reached, none waits again.
    void gather(const std::string& method, const std::string& path, std::int64_t count);

    const RequestLog& log() const { return log_; }
    // The most requests to this route that were in flight at the same time.
    std::int64_t maxInFlight(const std::string& method, const std::string& path) const;

  private:
    struct Route {
        Handler handler;
        std::deque<Reply> scripted;
        std::int64_t inFlight = 0;
        std::int64_t maxInFlight = 0;
        std::int64_t gatherAt = 0;
    };

    void answer(const DriveRequest& request, int localPort, int remotePort, void* response);
    // Every route that matches, the most specific first. Called with `mutex_` held.
    std::vector<Route*> matching(const std::string& method, const std::string& path);

    Options options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;
    RequestLog log_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Route> routes_;  // key: method + " " + path
    bool listening_ = false;
    bool released_ = false;
    bool stopping_ = false;
};
