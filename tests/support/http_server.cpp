#include "tests/support/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <strings.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// The packaged httplib is built without ThreadSanitizer. Its function-local static regexes are
// made by whichever server thread comes first and read by the others through a guard check that
// the sanitizer cannot see, so it reports the reads as races. OpenSSL, built without it too,
// frees a shared object (a TLS session, a certificate) once its atomic reference count falls to
// zero, which the sanitizer cannot see either: it reports the free as racing with the last
// reader. Only accesses made inside those libraries are left out; everything our code touches is
// still checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libcrypto.so\n"
           "called_from_lib:libssl.so\n";
}
#endif

namespace {

// Connections held open by clients each keep a server thread, and tests run many at once.
constexpr std::size_t SERVER_THREADS = 64;
// A safety net for gather(): a client that never sends enough requests fails its test instead
// of hanging it.
constexpr std::chrono::seconds GATHER_LIMIT{30};

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    // No real port is negative, so sockets of other families never match in findSocket().
    return -1;
}

// httplib gives handlers no socket; find the server's side of the connection by its two ports.
int findSocket(int localPort, int remotePort) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Descriptors that are not connected sockets, such as plain files, fail one of these calls
        // and are passed over. A client in this same process holds the other end with the two
        // ports swapped, so it does not match either.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) == 0 &&
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
            portOf(local) == localPort && portOf(peer) == remotePort) {
            found = fd;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

// The space ends the method, as in "GET /api/me"; matching() relies on it to split the key again.
std::string keyOf(const std::string& method, const std::string& path) {
    return method + " " + path;
}

DriveRequest recordOf(const httplib::Request& req) {
    DriveRequest request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    for (const auto& [name, value] : req.params) request.query[name] = value;
    for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
    request.body = req.body;
    request.remotePort = req.remote_port;
    return request;
}

void write(const Reply& reply, int localPort, int remotePort, httplib::Response& res) {
    if (reply.hangUp) {
        // The answer httplib then tries to write goes nowhere.
        if (int fd = findSocket(localPort, remotePort); fd >= 0) ::shutdown(fd, SHUT_RDWR);
        res.status = 500;
        return;
    }
    res.status = reply.status;
    std::string contentType = "text/plain";
    for (const auto& [name, value] : reply.headers) {
        // set_content_provider() sets the Content-Type on its own, so for such replies the header
        // is taken out of the list; otherwise it would be sent twice.
        bool provided = reply.cutAfter || reply.trickle.count() > 0;
        if (provided && ::strcasecmp(name.c_str(), "Content-Type") == 0) {
            contentType = value;
            continue;
        }
        res.set_header(name, value);
    }
    if (!reply.cutAfter && reply.trickle.count() == 0) {
        res.body = reply.body;
        return;
    }
    // httplib calls the provider after this function has returned and the reply is gone, so the
    // lambdas share ownership of the body.
    auto body = std::make_shared<std::string>(reply.body);
    if (reply.trickle.count() > 0) {
        res.set_content_provider(body->size(), contentType,
                                 [body, pause = reply.trickle](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
                                     // Each call sends one byte after one pause, so 5 bytes at 100
                                     // ms take at least half a second. Trickling is chosen before
                                     // cutAfter, so a reply with both sends its whole body.
                                     std::this_thread::sleep_for(pause);
                                     return sink.write(body->data() + offset, 1);
                                 });
        return;
    }
    std::size_t cut = *reply.cutAfter;
    // Returning false makes httplib close the connection short of the announced length.
    res.set_content_provider(
        body->size(), contentType,
        [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // With a body of 10 bytes and a cut of 4, the length announced is 10, four bytes go
            // out, and 0 + 4 < 4 ends the transfer. A cut of 0 sends no body at all.
            if (offset >= cut) return false;
            std::size_t n = std::min(length, cut - offset);
            sink.write(body->data() + offset, n);
            return offset + n < cut;
        });
}

}  // namespace

HttpServer::HttpServer() : HttpServer(Options{}) {}

HttpServer::HttpServer(Options options) : options_(std::move(options)) {
    if (options_.tlsCert.empty() || options_.tlsKey.empty()) {
        server_ = std::make_unique<httplib::Server>();
    } else {
        auto tls =
            std::make_unique<httplib::SSLServer>(options_.tlsCert.c_str(), options_.tlsKey.c_str());
        if (!tls->is_valid()) throw std::runtime_error("test server: unusable certificate");
        server_ = std::move(tls);
    }
    // A client that hangs up makes the server's next write raise SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        DriveRequest request = recordOf(req);
        if (options_.keepBodies) {
            log_.add(request);
        } else {
            DriveRequest logged = request;
            logged.body.clear();
            log_.add(std::move(logged));
        }
        answer(request, req.local_port, req.remote_port, &res);
    };
    server_->Get(".*", handle);
    server_->Post(".*", handle);
    server_->Put(".*", handle);
    server_->Delete(".*", handle);
    server_->Patch(".*", handle);
    server_->Options(".*", handle);
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);
    // httplib makes its task queue once it is about to accept connections.
    server_->new_task_queue = [this] {
        {
            std::lock_guard lock(mutex_);
            listening_ = true;
        }
        changed_.notify_all();
        return new httplib::ThreadPool(SERVER_THREADS);
    };

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    thread_ = std::thread([this] {
        server_->listen_after_bind();
        std::lock_guard lock(mutex_);
        listening_ = true;  // also when listening failed, so the constructor never waits forever
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return listening_; });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(mutex_);
        // The flag has to be up before stop() and join(): threads waiting in answer() would
        // otherwise keep the listening thread from finishing. Setting it under the mutex means no
        // waiter can check it and then miss the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

std::string HttpServer::origin() const {
    return (options_.tlsCert.empty() || options_.tlsKey.empty() ? "http" : "https") +
           std::string("://127.0.0.1:") + std::to_string(port_);
}

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // An existing route keeps its scripted replies and counters; only the handler changes.
    routes_[keyOf(method, path)].handler = std::move(handler);
}

void HttpServer::script(const std::string& method, const std::string& path,
                        std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    auto& scripted = routes_[keyOf(method, path)].scripted;
    for (auto& reply : replies) scripted.push_back(std::move(reply));
}

void HttpServer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

void HttpServer::gather(const std::string& method, const std::string& path, std::int64_t count) {
    std::lock_guard lock(mutex_);
    // Read when a request arrives, so it must be set before the requests that are meant to wait.
    routes_[keyOf(method, path)].gatherAt = count;
}

std::int64_t HttpServer::maxInFlight(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(keyOf(method, path));
    return it == routes_.end() ? 0 : it->second.maxInFlight;
}

std::vector<HttpServer::Route*> HttpServer::matching(const std::string& method,
                                                     const std::string& path) {
    std::vector<std::pair<std::size_t, Route*>> found;
    const std::string prefix = method + " ";
    for (auto& [key, route] : routes_) {
        if (key.compare(0, prefix.size(), prefix) != 0) continue;
        std::string_view pattern = std::string_view(key).substr(prefix.size());
        if (pattern == path) {
            found.emplace_back(SIZE_MAX, &route);
        } else if (pattern.ends_with('*') &&
                   path.compare(0, pattern.size() - 1, pattern.substr(0, pattern.size() - 1)) ==
                       0) {
            found.emplace_back(pattern.size(), &route);
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Route*> routes;
    for (const auto& entry : found) routes.push_back(entry.second);
    return routes;
}

void HttpServer::answer(const DriveRequest& request, int localPort, int remotePort,
                        void* response) {
    std::optional<Reply> reply;
    Handler handler;
    std::unique_lock lock(mutex_);
    // The pointers stay valid while the mutex is released below, because a std::map does not move
    // its elements and no route is erased.
    std::vector<Route*> routes = matching(request.method, request.path);
    for (Route* route : routes) {
        // Each matching route counts the request, including those that do not answer it. Requests
        // still waiting count too, which is how a gathering fills up.
        route->maxInFlight = std::max(route->maxInFlight, ++route->inFlight);
    }
    changed_.notify_all();
    for (Route* route : routes) {
        if (route->gatherAt <= 0) continue;
        // With gatherAt at 3, two requests wait here, and the third raises inFlight to 3 and wakes
        // them. The wait gives up the mutex, so others can arrive.
        changed_.wait_for(lock, GATHER_LIMIT, [&] {
            return stopping_ || released_ || route->inFlight >= route->gatherAt;
        });
        // Zero ends the gathering for later requests and also satisfies the condition for threads
        // still waiting, even if inFlight has dropped meanwhile.
        route->gatherAt = 0;
    }
    // The most specific route with a scripted reply left answers, else the most specific handler.
    for (Route* route : routes) {
        if (!route->scripted.empty()) {
            // Taken and removed under the mutex, so no two requests get the same scripted reply.
            reply = std::move(route->scripted.front());
            route->scripted.pop_front();
            break;
        }
    }
    if (!reply) {
        for (Route* route : routes) {
            if (route->handler) {
                // Copied, because route() may replace the handler while this call runs unlocked.
                handler = route->handler;
                break;
            }
        }
    }
    // A handler may call route(), script() or release(), which would deadlock if the mutex were
    // still held.
    lock.unlock();

    if (!reply) {
        try {
            reply = handler ? handler(request) : Reply::json(404, {{"error", "Not found"}});
        } catch (const std::exception& error) {
            reply = Reply::json(500, {{"error", error.what()}});
        }
    }

    lock.lock();
    if (reply->delay.count() > 0) {
        // Stopping cuts a delay short, but release() does not. A reply with both delay and hold
        // waits out the delay first.
        changed_.wait_for(lock, reply->delay, [this] { return stopping_; });
    }
    if (reply->hold) changed_.wait(lock, [this] { return stopping_ || released_; });
    // Counts drop only after delay and hold, so held requests still show in maxInFlight(); sending
    // the body is no longer counted.
    for (Route* route : routes) --route->inFlight;
    lock.unlock();

    write(*reply, localPort, remotePort, *static_cast<httplib::Response*>(response));
}
