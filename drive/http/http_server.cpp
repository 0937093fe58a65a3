#include "drive/http/http_server.h"

#include "drive/common/limits.h"
#include "drive/common/network.h"
#include "drive/http/compression.h"
#include "drive/http/request_log.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace drive {

using Clock = std::chrono::steady_clock;

// One request on its way: filled in by the connection's thread once the head is in, handled on a
// worker. The body travels between them: the worker asks for it, the connection's thread passes
// each piece to the worker's receiver while the worker waits, and the answer goes back the same
// way. Everything below the mutex is guarded by it.
struct HttpServer::Exchange final : RequestBody, std::enable_shared_from_this<Exchange> {
    enum class Body { Unread, Reading, Read, Stopped };

    explicit Exchange(std::string uri) : uri(std::move(uri)), started(Clock::now()) {}

    bool read(const ContentReceiver& receiver) override;
    bool complete() const override;
    // From the worker: the answer is ready.
    void answered();
    // From stop(): a body being waited for will not come.
    void cancel();
    void resumeLocked();

    const std::string uri;
    const Clock::time_point started;
    Request req;
    Response res;
    bool headRead = false;  // only on the connection's thread
    bool hasBody = false;

    mutable std::mutex mutex;
    std::condition_variable changed;
    MHD_Connection* connection = nullptr;  // null once the connection is done with
    Body body = Body::Unread;
    bool allIn = false;  // the whole body has come (or there was none)
    const ContentReceiver* receiver = nullptr;
    bool suspended = false;
    bool ready = false;  // the answer is filled in
    bool cancelled = false;
    bool queued = false;
    bool inHead = true;  // no call for the body yet
    // A small body is read whole before the request is handed to a worker: `early` holds it
    // until the worker asks, and `handler` waits for it meanwhile.
    bool preReading = false;
    std::string early;
    const Handler* handler = nullptr;
    std::size_t dropped = 0;
    int sentStatus = 0;
};

// A connection: whether it waits for the head of a request or takes in a request's body, and the
// request it is on. The connection owns its request, since the library tells of a request's end
// only once its head was read whole.
struct HttpServer::Watch {
    int fd = -1;
    bool waiting = true;
    Clock::time_point deadline;
    bool receiving = false;  // a request body is coming in
    std::shared_ptr<Exchange> current;
    std::string network;  // empty when not counted
};

namespace {

std::string addressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET) {
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    } else if (address->sa_family == AF_INET6) {
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    }
    return text;
}

std::string errorJson(const std::string& text) { return nlohmann::json{{"error", text}}.dump(); }

bool declaresBody(const Request& req) {
    if (req.has_header("Transfer-Encoding")) return true;
    return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

// A body of a declared length small enough to be read before a worker is taken.
bool declaresSmallBody(const Request& req) {
    if (req.has_header("Transfer-Encoding") || !req.has_header("Content-Length")) return false;
    std::string text = req.get_header_value("Content-Length");
    std::size_t length = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    return error == std::errc() && end == text.data() + text.size() && length <= SMALL_BODY_MAX;
}

template <typename Seconds>
Clock::duration span(Seconds seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

constexpr std::size_t PROVIDED_BLOCK = 256 * 1024;

ssize_t provideBytes(void* cls, std::uint64_t pos, char* buf, std::size_t max) {
    auto& provider =
        *static_cast<std::function<std::int64_t(std::uint64_t, char*, std::size_t)>*>(cls);
    std::int64_t n = provider(pos, buf, max);
    return n > 0 ? static_cast<ssize_t>(n) : MHD_CONTENT_READER_END_WITH_ERROR;
}

void freeProvider(void* cls) {
    delete static_cast<std::function<std::int64_t(std::uint64_t, char*, std::size_t)>*>(cls);
}

// Sends the answer; the connection is closed after it when the request's body was not all read.
int queue(MHD_Connection* connection, const Request& req, Response& res, bool bodyLeft) {
    MHD_Response* response = nullptr;
    if (res.provider && res.providedLength > 0) {
        // The response keeps its own copy of the provider until the library frees it.
        auto* provider = new decltype(res.provider)(std::move(res.provider));
        response = MHD_create_response_from_callback(res.providedLength, PROVIDED_BLOCK,
                                                     &provideBytes, provider, &freeProvider);
        if (!response) delete provider;
    } else {
        std::string type;
        for (const auto& [name, value] : res.headers) {
            if (::strcasecmp(name.c_str(), "Content-Type") == 0) type = value;
        }
        // Caches keep the gzipped and the plain form of an answer apart.
        if (worthCompressing("gzip", type, res.body.size())) {
            res.set_header("Vary", "Accept-Encoding");
        }
        if (worthCompressing(req.get_header_value("Accept-Encoding"), type, res.body.size())) {
            res.body = gzip(res.body);
            res.set_header("Content-Encoding", "gzip");
        }
        response = MHD_create_response_from_buffer(res.body.size(), res.body.data(),
                                                   MHD_RESPMEM_MUST_COPY);
    }
    if (!response) return 0;
    for (const auto& [name, value] : res.headers) {
        MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (bodyLeft) MHD_add_response_header(response, "Connection", "close");
    MHD_queue_response(connection, static_cast<unsigned>(res.status), response);
    MHD_destroy_response(response);
    return res.status;
}

}  // namespace

bool HttpServer::Exchange::read(const ContentReceiver& bodyReceiver) {
    std::unique_lock lock(mutex);
    if (!hasBody) return true;
    if (body != Body::Unread) return false;
    if (!early.empty()) {
        bool taken = bodyReceiver(early.data(), early.size());
        early.clear();
        if (!taken) {
            body = Body::Stopped;
            return false;
        }
    }
    if (allIn) {
        body = Body::Read;
        return true;
    }
    if (cancelled || !connection) {
        body = Body::Stopped;
        return false;
    }
    receiver = &bodyReceiver;
    body = Body::Reading;
    resumeLocked();
    changed.wait(lock, [&] { return body != Body::Reading || cancelled || !connection; });
    receiver = nullptr;
    if (body == Body::Reading) body = Body::Stopped;
    return body == Body::Read;
}

bool HttpServer::Exchange::complete() const {
    std::lock_guard lock(mutex);
    return !hasBody || body == Body::Read;
}

void HttpServer::Exchange::answered() {
    std::lock_guard lock(mutex);
    ready = true;
    resumeLocked();
}

void HttpServer::Exchange::cancel() {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
}

void HttpServer::Exchange::resumeLocked() {
    if (suspended && connection) {
        suspended = false;
        MHD_resume_connection(connection);
    }
}

// The server's callbacks from the library, on the connections' threads.
struct Callbacks {
    static void* uriLogged(void* cls, const char* uri, MHD_Connection* connection) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto exchange = std::make_shared<HttpServer::Exchange>(uri ? uri : "");
        std::lock_guard lock(server.mutex_);
        HttpServer::Watch* watch = watchOf(connection);
        if (!watch) return nullptr;
        // The library may stall on a long target with many query parameters before the head
        // reaches us; such a connection is closed at once, unless its 414 has gone out first.
        if (exchange->uri.size() > TARGET_MAX) watch->deadline = Clock::now();
        watch->current = exchange;
        return exchange.get();
    }

    static void connectionChanged(void* cls, MHD_Connection* connection, void** socketContext,
                                  MHD_ConnectionNotificationCode code) {
        auto& server = *static_cast<HttpServer*>(cls);
        std::lock_guard lock(server.mutex_);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* watch = new HttpServer::Watch;
            watch->fd =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
            watch->deadline = Clock::now() + span(HEAD_SECONDS);
            server.watches_.insert(watch);
            *socketContext = watch;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            std::string peer = info && info->client_addr ? addressText(info->client_addr) : "";
            auto canonical = canonicalAddress(peer);
            const auto& trusted = server.options_.trustedProxies;
            if (canonical &&
                std::find(trusted.begin(), trusted.end(), *canonical) == trusted.end()) {
                watch->network = networkOf(*canonical);
                // The library sees the connection end and closes it.
                if (++server.connectionsPerNetwork_[watch->network] > CONNECTIONS_PER_NETWORK_MAX) {
                    ::shutdown(watch->fd, SHUT_RDWR);
                }
            }
        } else if (auto* watch = static_cast<HttpServer::Watch*>(*socketContext)) {
            if (!watch->network.empty() && --server.connectionsPerNetwork_[watch->network] == 0) {
                server.connectionsPerNetwork_.erase(watch->network);
            }
            server.watches_.erase(watch);
            delete watch;
            *socketContext = nullptr;
        }
    }

    static HttpServer::Watch* watchOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<HttpServer::Watch*>(info->socket_context) : nullptr;
    }

    // Changes what the watcher looks for on the connection, under the server's lock.
    template <typename Change>
    static void changeWatch(HttpServer& server, MHD_Connection* connection, Change change) {
        HttpServer::Watch* watch = watchOf(connection);
        if (!watch) return;
        std::lock_guard lock(server.mutex_);
        change(*watch);
    }

    // The connection is closed unless what it waits for comes within `limit`.
    static void watchFor(HttpServer& server, MHD_Connection* connection, Clock::duration limit) {
        changeWatch(server, connection, [limit](HttpServer::Watch& watch) {
            watch.waiting = true;
            watch.deadline = Clock::now() + limit;
        });
    }

    // `ended`: the request that has just ended, which the connection lets go of.
    static void setWaiting(HttpServer& server, MHD_Connection* connection, bool waiting,
                           const HttpServer::Exchange* ended = nullptr) {
        changeWatch(server, connection, [waiting, ended](HttpServer::Watch& watch) {
            if (ended && watch.current.get() == ended) watch.current.reset();
            watch.waiting = waiting;
            watch.receiving = false;
            watch.deadline = Clock::now() + span(HEAD_SECONDS);
        });
    }

    static void setReceiving(HttpServer& server, MHD_Connection* connection, bool receiving) {
        changeWatch(server, connection,
                    [receiving](HttpServer::Watch& watch) { watch.receiving = receiving; });
    }

    // The request's end, answered or not: a connection that ends while its body comes in wakes
    // the worker reading it, which drops what it spooled at once.
    static void completed(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto* current = static_cast<HttpServer::Exchange*>(*context);
        *context = nullptr;
        if (!current) return;
        std::shared_ptr<HttpServer::Exchange> kept = current->shared_from_this();
        HttpServer::Exchange& exchange = *current;
        int status = 0;
        {
            std::lock_guard lock(exchange.mutex);
            exchange.connection = nullptr;
            status = exchange.sentStatus;
        }
        exchange.changed.notify_all();
        // A request whose client went away before the answer is logged too, as aborted.
        const bool aborted = exchange.headRead && code != MHD_REQUEST_TERMINATED_COMPLETED_OK;
        if ((status != 0 || aborted) && server.options_.log) {
            auto elapsed = Clock::now() - exchange.started;
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            server.options_.log(requestLogLine(exchange.req.remote_addr, exchange.req.method,
                                               exchange.req.path, status, ms));
        }
        setWaiting(server, connection, true, current);
    }

    static MHD_Result headers(void* cls, MHD_ValueKind, const char* key, size_t keySize,
                              const char* value, size_t valueSize) {
        static_cast<Request*>(cls)->headers.emplace(std::string(key, keySize),
                                                    value ? std::string(value, valueSize) : "");
        return MHD_YES;
    }

    // The head is in: the request is answered at once when it breaks a limit or no route takes
    // it, and otherwise handed to a worker.
    static MHD_Result headRead(HttpServer& server, MHD_Connection* connection,
                               const std::shared_ptr<HttpServer::Exchange>& exchange,
                               const char* url, const char* method) {
        setWaiting(server, connection, false);
        Request& req = exchange->req;
        req.method = method;
        req.path = url;
        std::size_t query = exchange->uri.find('?');
        if (query != std::string::npos) req.params = parseQuery(exchange->uri.substr(query + 1));
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        std::string peer = info && info->client_addr ? addressText(info->client_addr) : "";
        int count = MHD_get_connection_values_n(connection, MHD_HEADER_KIND, headers, &req);
        std::vector<std::string> forwardedFor;
        for (auto [at, end] = req.headers.equal_range("X-Forwarded-For"); at != end; ++at) {
            forwardedFor.push_back(at->second);
        }
        req.remote_addr = forwardedClient(peer, forwardedFor, server.options_.trustedProxies);
        exchange->hasBody = declaresBody(req);

        auto refuse = [&](int status, const std::string& text) {
            return answerAtOnce(connection, *exchange, status, text);
        };
        if (count > static_cast<int>(HEADERS_MAX)) {
            return refuse(431, "The request has too many headers");
        }
        if (exchange->uri.size() > TARGET_MAX) return refuse(414, "The address is too long");
        const Handler* handler = server.router_.find(req);
        if (!handler) return refuse(404, "Not found");
        if (exchange->hasBody && declaresSmallBody(req)) {
            // Read on this thread first, within its own deadline, so that slow small bodies
            // (a sign-in sent a byte at a time) hold no worker.
            exchange->handler = handler;
            exchange->preReading = true;
            watchFor(server, connection, span(SMALL_BODY_SECONDS));
            return MHD_YES;
        }
        return handOver(server, connection, exchange, *handler);
    }

    static MHD_Result answerAtOnce(MHD_Connection* connection, HttpServer::Exchange& exchange,
                                   int status, const std::string& text) {
        exchange.res.status = status;
        exchange.res.set_content(errorJson(text), "application/json");
        std::lock_guard lock(exchange.mutex);
        exchange.sentStatus = queue(connection, exchange.req, exchange.res, exchange.hasBody);
        exchange.queued = true;
        return MHD_YES;
    }

    // Gives the request to a worker.
    static MHD_Result handOver(HttpServer& server, MHD_Connection* connection,
                               const std::shared_ptr<HttpServer::Exchange>& exchange,
                               const Handler& handler) {
        {
            std::lock_guard lock(server.mutex_);
            if (server.stopping_) {
                return answerAtOnce(connection, *exchange, 503, "The drive is stopping");
            }
            server.running_.insert(exchange.get());
        }
        // A body still to come is watched for its client going away. Outside the exchange's lock:
        // stop() takes the server's lock first, then an exchange's.
        if (exchange->hasBody && !exchange->allIn) setReceiving(server, connection, true);
        {
            // A request with a body waits (suspended before the worker can answer, so that the
            // answer resumes it) until the worker asks for the body or answers without it. One
            // without goes on to its end and waits there.
            std::lock_guard lock(exchange->mutex);
            exchange->connection = connection;
            if (exchange->hasBody) {
                exchange->suspended = true;
                MHD_suspend_connection(connection);
            } else {
                exchange->inHead = false;
            }
        }
        server.dispatch(exchange, handler);
        return MHD_YES;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* data, size_t* size,
                             void** context) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto* current = static_cast<HttpServer::Exchange*>(*context);
        if (!current) return MHD_NO;
        std::shared_ptr<HttpServer::Exchange> exchange = current->shared_from_this();
        if (!exchange->headRead) {
            exchange->headRead = true;
            return headRead(server, connection, exchange, url, method);
        }
        std::unique_lock lock(exchange->mutex);
        using Body = HttpServer::Exchange::Body;
        if (exchange->queued) {
            *size = 0;
            return MHD_YES;
        }
        if (exchange->preReading) {
            if (*size > 0) {
                exchange->early.append(data, *size);
                *size = 0;
                return MHD_YES;
            }
            exchange->preReading = false;
            exchange->allIn = true;
            exchange->inHead = false;
            lock.unlock();
            setWaiting(server, connection, false);
            return handOver(server, connection, exchange, *exchange->handler);
        }
        if (exchange->inHead) {
            // Resumed before any of the body was read: an answer now goes before the body, which
            // is then never read; otherwise the worker waits for the body.
            if (exchange->ready) return answer(connection, *exchange, size);
            exchange->inHead = false;
            return MHD_YES;
        }
        if (*size > 0) {
            if (exchange->body == Body::Reading && (*exchange->receiver)(data, *size)) {
                *size = 0;
                return MHD_YES;
            }
            if (exchange->body == Body::Reading) {
                exchange->body = Body::Stopped;
                lock.unlock();
                exchange->changed.notify_all();
                lock.lock();
            }
            // Nobody wants the rest: a little is dropped so the client sees the answer, past
            // that the connection is closed at once.
            exchange->dropped += *size;
            *size = 0;
            return exchange->dropped <= DROPPED_BODY_MAX ? MHD_YES : MHD_NO;
        }
        // The whole body is in.
        exchange->allIn = true;
        lock.unlock();
        setReceiving(server, connection, false);
        lock.lock();
        if (exchange->body == Body::Reading) {
            exchange->body = Body::Read;
            lock.unlock();
            exchange->changed.notify_all();
            lock.lock();
        }
        if (exchange->ready) return answer(connection, *exchange, size);
        exchange->suspended = true;
        MHD_suspend_connection(connection);
        return MHD_YES;
    }

    // Sends the worker's answer. Body bytes still unread are dropped, and the connection closes
    // after the answer.
    static MHD_Result answer(MHD_Connection* connection, HttpServer::Exchange& exchange,
                             size_t* size) {
        bool bodyLeft = exchange.hasBody && exchange.body != HttpServer::Exchange::Body::Read;
        exchange.sentStatus = queue(connection, exchange.req, exchange.res, bodyLeft);
        exchange.queued = true;
        *size = 0;
        return MHD_YES;
    }
};

HttpServer::HttpServer(const Router& router, HttpOptions options)
    : router_(router), options_(std::move(options)), workers_(options_.workers) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::dispatch(const std::shared_ptr<Exchange>& exchange, const Handler& handler) {
    workers_.submit([this, exchange, &handler] {
        try {
            handler(exchange->req, exchange->res, *exchange);
        } catch (const std::exception&) {
            exchange->res.reset();
            exchange->res.status = 500;
            exchange->res.set_content(errorJson("The drive failed to handle the request"),
                                      "application/json");
        }
        exchange->answered();
        std::lock_guard lock(mutex_);
        running_.erase(exchange.get());
    });
}

namespace {

// Whether the client has closed the connection or it broke. The library does not always see a
// client that goes away while a body comes in (it then waits out the idle time): the watcher
// ends such a connection itself.
bool peerGone(int fd) {
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

int listenOn(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), std::to_string(port).c_str(), &hints,
                      &found) != 0) {
        return -1;
    }
    int fd = -1;
    for (addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, 1024) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

int HttpServer::start(const std::function<void(int port)>& bound) {
    bool tls = !options_.tlsCertificate.empty();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        throw std::runtime_error("This build of libmicrohttpd cannot serve HTTPS");
    }
    int fd = listenOn(options_.host, options_.port);
    if (fd < 0) return -1;
    int port = boundPort(fd);
    if (bound) bound(port);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    if (tls) flags |= MHD_USE_TLS;
    MHD_OptionItem tlsOptions[] = {
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0,
         const_cast<char*>(options_.tlsCertificate.c_str())},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options_.tlsKey.c_str())},
        {MHD_OPTION_END, 0, nullptr},
    };
    daemon_ = MHD_start_daemon(
        flags, 0, nullptr, nullptr, &Callbacks::access, this, MHD_OPTION_LISTEN_SOCKET, fd,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(CONNECTION_THREADS),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(CONNECTIONS_MAX),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(IDLE_SECONDS),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(CONNECTION_MEMORY),
        MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uriLogged, this, MHD_OPTION_NOTIFY_COMPLETED,
        &Callbacks::completed, this, MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionChanged,
        this, MHD_OPTION_ARRAY, tlsOptions, MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        if (tls) throw std::runtime_error("Could not start HTTPS with the certificate and key");
        return -1;
    }
    watcher_ = std::thread([this] { watchHeads(); });
    return port;
}

void HttpServer::watchHeads() {
    std::unique_lock lock(mutex_);
    while (!changed_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; })) {
        auto now = Clock::now();
        for (Watch* watch : watches_) {
            // The library sees the connection end and closes it; a request body that was coming
            // in is then dropped with what was spooled of it.
            if ((watch->waiting && watch->deadline <= now) ||
                (watch->receiving && peerGone(watch->fd))) {
                ::shutdown(watch->fd, SHUT_RDWR);
            }
        }
    }
}

void HttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !daemon_) return;
        stopping_ = true;
        for (Exchange* exchange : running_) exchange->cancel();
    }
    changed_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Every handler answers, which resumes its connection; then none is left suspended.
    workers_.stop();
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace drive
