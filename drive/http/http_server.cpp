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
#include <limits>
#include <stdexcept>

namespace drive {

namespace {

// The parameters the library finds in the target's query.
std::size_t queryParameters(std::string_view target) {
    std::size_t query = target.find('?');
    if (query == std::string_view::npos) return 0;
    return 1 + static_cast<std::size_t>(std::count(target.begin() + query, target.end(), '&'));
}

}  // namespace

// One request on its way: filled in by the connection's thread once the head is in, handled on a
// worker. The body travels between them: the worker asks for it, the connection's thread passes
// each piece to the worker's receiver while the worker waits, and the answer goes back the same
// way. The phases are drawn in the header. Everything below the mutex is guarded by it.
struct HttpServer::Exchange final : RequestBody, std::enable_shared_from_this<Exchange> {
    enum class Phase { Head, PreReading, Parked, Streaming, Draining, Finishing, Answered, Ended };

    explicit Exchange(std::string target)
        : uri(std::move(target)),
          tooManyParameters(queryParameters(uri) > QUERY_PARAMETERS_MAX),
          started(std::chrono::steady_clock::now()) {}

    bool read(const ContentReceiver& receiver) override;
    bool complete() const override;
    // From the worker: the answer is ready.
    void answered();
    // From stop(): a body being waited for will not come.
    void cancel();
    Phase phaseNow() const {
        std::lock_guard lock(mutex);
        return phase;
    }

    const std::string uri;
    // Refused as soon as the target is read: never routed (see uriLogged).
    const bool tooManyParameters;
    // For the log's duration only; deadlines go by the server's clock.
    const std::chrono::steady_clock::time_point started;
    Request req;
    Response res;
    // Set with the head, before the request reaches a worker.
    bool hasBody = false;
    const Handler* handler = nullptr;

    mutable std::mutex mutex;
    std::condition_variable changed;
    Phase phase = Phase::Head;
    MHD_Connection* connection = nullptr;
    // A small body read whole before a worker took the request, until the worker asks for it.
    std::string early;
    // While Streaming: the worker's receiver, and whether the connection's thread is inside it
    // (it is called without the lock, so the worker waits for it to return before going on).
    const ContentReceiver* receiver = nullptr;
    bool delivering = false;
    bool bodyAsked = false;
    bool bodyTaken = false;  // the receiver took the whole body
    bool answerReady = false;
    bool cancelled = false;
    std::size_t dropped = 0;
    int sentStatus = 0;
};

// A connection: its deadline and the request it is on. The connection owns its request, since
// the library tells of a request's end only once its head was read whole.
struct HttpServer::Watch {
    int fd = -1;
    // While it waits for a head (or a small body): closed unless that comes by then, in seconds
    // of the server's clock.
    double deadline = 0;
    // When it last began to wait for a head (on opening, or once a request ended), in the
    // server's count of such events: the lowest has been idle longest.
    std::uint64_t idleSince = 0;
    std::shared_ptr<Exchange> current;
    std::string network;  // empty when not counted
    bool closing = false;

    HttpServer::Exchange::Phase phase() const {
        return current ? current->phaseNow() : HttpServer::Exchange::Phase::Head;
    }
    // Waiting for the head of a request, or between requests.
    bool idle() const { return !closing && phase() == HttpServer::Exchange::Phase::Head; }
};

namespace {

using Phase = HttpServer::Exchange::Phase;

// Connections the library itself takes at most: above CONNECTIONS_MAX, so that a new connection
// reaches us, which makes room for it by closing another. The library splits its limit among its
// threads.
constexpr unsigned LIBRARY_CONNECTIONS_MAX = CONNECTIONS_MAX + CONNECTIONS_MAX / 4;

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

std::string peerOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return info && info->client_addr ? addressText(info->client_addr) : "";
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

// Answers on the connection's socket itself, past the library, and ends the sending side.
void refuseOnSocket(int fd, int status, const std::string& text) {
    std::string body = errorJson(text);
    std::string answer = "HTTP/1.1 " + std::to_string(status) +
                         " Refused\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        ::shutdown(fd, SHUT_WR);
    }
}

// How often, in real seconds, the watcher looks for clients gone while their bodies come.
constexpr double PEER_LOOK_SECONDS = 1;
// The longest the watcher waits at once, in real seconds, with no deadline set or a far one.
constexpr double MAX_WAIT_SECONDS = 3600;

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
    if (bodyAsked) return false;
    bodyAsked = true;
    if (phase == Phase::Finishing) {
        // Read whole before a worker took the request; the connection's thread is done with it.
        std::string body = std::move(early);
        lock.unlock();
        bool taken = body.empty() || bodyReceiver(body.data(), body.size());
        lock.lock();
        bodyTaken = taken;
        return taken;
    }
    if (phase != Phase::Parked || cancelled) return false;
    // The connection's thread takes the arrow Parked ──worker reads──▶ Streaming once resumed.
    receiver = &bodyReceiver;
    MHD_resume_connection(connection);
    auto bodyComing = [&] { return phase == Phase::Parked || phase == Phase::Streaming; };
    changed.wait(lock, [&] { return !bodyComing() || (cancelled && !delivering); });
    receiver = nullptr;
    // Parked, Streaming ──stop()──▶ Draining
    if (bodyComing()) phase = Phase::Draining;
    return bodyTaken;
}

bool HttpServer::Exchange::complete() const {
    std::lock_guard lock(mutex);
    return !hasBody || bodyTaken;
}

void HttpServer::Exchange::answered() {
    std::lock_guard lock(mutex);
    answerReady = true;
    // The connection waits for this answer; it goes out from the connection's thread.
    if (phase == Phase::Parked || phase == Phase::Finishing) MHD_resume_connection(connection);
}

void HttpServer::Exchange::cancel() {
    {
        std::lock_guard lock(mutex);
        cancelled = true;
    }
    changed.notify_all();
}

// The server's callbacks from the library, on the connections' threads.
struct Callbacks {
    static void* uriLogged(void* cls, const char* uri, MHD_Connection* connection) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto exchange = std::make_shared<HttpServer::Exchange>(uri ? uri : "");
        {
            std::lock_guard lock(server.mutex_);
            HttpServer::Watch* watch = watchOf(connection);
            if (!watch) return nullptr;
            watch->current = exchange;
            // The library runs out of the connection's memory on a target with a thousand or so
            // query parameters, and then neither answers nor reads on; with fewer it would go on
            // to route the request. Either way such a request is refused here and its connection
            // ended at once, before the library has sent anything for it, so the answer can go
            // on the socket itself; under TLS it cannot, and the connection ends unanswered.
            // headRead then routes nothing.
            if (!exchange->tooManyParameters) return exchange.get();
            if (server.options_.tlsCertificate.empty()) {
                refuseOnSocket(watch->fd, 414, "The address has too many parameters");
            }
            server.close(*watch);
        }
        // Logged here, as the library tells of a request's end only once it has read a whole
        // head. The method is not known yet, nor whom a proxy forwards for.
        if (server.options_.log) {
            server.options_.log(requestLogLine(peerOf(connection), "-", exchange->uri, 414, 0));
        }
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
            watch->deadline = server.options_.clock->now() + HEAD_SECONDS;
            server.deadlineSet(watch->deadline);
            watch->idleSince = ++server.idleEvents_;
            auto canonical = canonicalAddress(peerOf(connection));
            const auto& trusted = server.options_.trustedProxies;
            if (canonical &&
                std::find(trusted.begin(), trusted.end(), *canonical) == trusted.end()) {
                watch->network = networkOf(*canonical);
            }
            server.watches_.insert(watch);
            *socketContext = watch;
            server.admit(*watch);
        } else if (auto* watch = static_cast<HttpServer::Watch*>(*socketContext)) {
            server.forget(*watch);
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

    // Sets the connection's deadline `seconds` from now, and lets go of the request that has just
    // `ended`, if any.
    static void setDeadline(HttpServer& server, MHD_Connection* connection, double seconds,
                            const HttpServer::Exchange* ended = nullptr) {
        HttpServer::Watch* watch = watchOf(connection);
        if (!watch) return;
        std::lock_guard lock(server.mutex_);
        if (ended && watch->current.get() == ended) {
            watch->current.reset();
            watch->idleSince = ++server.idleEvents_;
        }
        watch->deadline = server.options_.clock->now() + seconds;
        server.deadlineSet(watch->deadline);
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
        Phase was = Phase::Head;
        int status = 0;
        {
            // Any phase ──client gone──▶ Ended
            std::lock_guard lock(exchange.mutex);
            was = exchange.phase;
            exchange.phase = Phase::Ended;
            exchange.connection = nullptr;
            status = exchange.sentStatus;
        }
        exchange.changed.notify_all();
        // A request whose client went away before the answer is logged too, as aborted.
        const bool aborted = was != Phase::Head && code != MHD_REQUEST_TERMINATED_COMPLETED_OK;
        // The connection waits for its next head from here on; set before the log line, so
        // that whoever sees the line knows the deadline is set.
        setDeadline(server, connection, HEAD_SECONDS, current);
        if ((status != 0 || aborted) && server.options_.log) {
            auto elapsed = std::chrono::steady_clock::now() - exchange.started;
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            server.options_.log(requestLogLine(exchange.req.remote_addr, exchange.req.method,
                                               exchange.req.path, status, ms));
        }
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
                               HttpServer::Exchange& exchange, const char* url,
                               const char* method) {
        // Refused and its connection ended already, when its target was read.
        if (exchange.tooManyParameters) return MHD_NO;
        Request& req = exchange.req;
        req.method = method;
        req.path = url;
        std::size_t query = exchange.uri.find('?');
        if (query != std::string::npos) req.params = parseQuery(exchange.uri.substr(query + 1));
        int count = MHD_get_connection_values_n(connection, MHD_HEADER_KIND, headers, &req);
        std::vector<std::string> forwardedFor;
        for (auto [at, end] = req.headers.equal_range("X-Forwarded-For"); at != end; ++at) {
            forwardedFor.push_back(at->second);
        }
        req.remote_addr =
            forwardedClient(peerOf(connection), forwardedFor, server.options_.trustedProxies);
        exchange.hasBody = declaresBody(req);
        {
            std::lock_guard lock(exchange.mutex);
            exchange.connection = connection;
        }

        if (count > static_cast<int>(HEADERS_MAX)) {
            return refuse(exchange, 431, "The request has too many headers");
        }
        if (exchange.uri.size() > TARGET_MAX) {
            return refuse(exchange, 414, "The address is too long");
        }
        exchange.handler = server.router_.find(req);
        if (!exchange.handler) return refuse(exchange, 404, "Not found");
        if (exchange.hasBody && declaresSmallBody(req)) {
            // Head ──small body──▶ PreReading: read on this thread first, within its own
            // deadline, so that slow small bodies (a sign-in sent a byte at a time) hold no worker.
            {
                std::lock_guard lock(exchange.mutex);
                exchange.phase = Phase::PreReading;
            }
            setDeadline(server, connection, SMALL_BODY_SECONDS);
            return MHD_YES;
        }
        return handOver(server, exchange.shared_from_this());
    }

    // Head ──refused──▶ Answered, with an error of the server's own.
    static MHD_Result refuse(HttpServer::Exchange& exchange, int status, const std::string& text) {
        std::lock_guard lock(exchange.mutex);
        exchange.res.status = status;
        exchange.res.set_content(errorJson(text), "application/json");
        return answer(exchange);
    }

    // ──answer──▶ Answered, under the exchange's lock: sends the answer. Body bytes still unread
    // are dropped, and the connection closes after the answer.
    static MHD_Result answer(HttpServer::Exchange& exchange) {
        bool bodyLeft = exchange.hasBody && !exchange.bodyTaken;
        exchange.sentStatus = queue(exchange.connection, exchange.req, exchange.res, bodyLeft);
        exchange.phase = Phase::Answered;
        return MHD_YES;
    }

    // Gives the request to a worker: one with a body still to come waits Parked until the worker
    // asks for the body or answers without it; the others go on to their end and wait there.
    static MHD_Result handOver(HttpServer& server,
                               const std::shared_ptr<HttpServer::Exchange>& exchange) {
        {
            // Not under the exchange's lock: stop() takes the server's lock first.
            std::lock_guard lock(server.mutex_);
            if (server.stopping_) return refuse(*exchange, 503, "The drive is stopping");
            server.running_.insert(exchange.get());
        }
        bool parked = false;
        {
            std::lock_guard lock(exchange->mutex);
            if (exchange->phase == Phase::PreReading) {
                // PreReading ──body in──▶ Finishing
                exchange->phase = Phase::Finishing;
                MHD_suspend_connection(exchange->connection);
            } else if (exchange->hasBody) {
                // Head ──body to come──▶ Parked: suspended before the worker can answer, so that
                // the answer resumes it.
                exchange->phase = Phase::Parked;
                parked = true;
                MHD_suspend_connection(exchange->connection);
            } else {
                // Head ──no body──▶ Streaming, which ends at once.
                exchange->phase = Phase::Streaming;
            }
        }
        if (parked) {
            std::lock_guard lock(server.mutex_);
            server.bodyComing();
        }
        server.dispatch(exchange, *exchange->handler);
        return MHD_YES;
    }

    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* data, size_t* size,
                             void** context) {
        auto& server = *static_cast<HttpServer*>(cls);
        auto* current = static_cast<HttpServer::Exchange*>(*context);
        if (!current) return MHD_NO;
        HttpServer::Exchange& exchange = *current;
        std::unique_lock lock(exchange.mutex);
        switch (exchange.phase) {
            case Phase::Head:
                lock.unlock();
                return headRead(server, connection, exchange, url, method);
            case Phase::PreReading:
                if (*size > 0) {
                    exchange.early.append(data, *size);
                    *size = 0;
                    return MHD_YES;
                }
                lock.unlock();
                return handOver(server, exchange.shared_from_this());
            case Phase::Parked:
                // Resumed by the worker asking for the body (Parked ──worker reads──▶ Streaming;
                // this call carries none of it), or by its answer (──worker answers first──▶).
                if (exchange.receiver) {
                    exchange.phase = Phase::Streaming;
                    return MHD_YES;
                }
                return answer(exchange);
            case Phase::Streaming:
                if (*size > 0) return deliver(exchange, lock, data, size);
                exchange.bodyTaken = exchange.hasBody;
                exchange.changed.notify_all();
                return finish(exchange);
            case Phase::Draining:
                if (*size > 0) return drop(exchange, size);
                return finish(exchange);
            case Phase::Finishing:
                return finish(exchange);
            case Phase::Answered:
                *size = 0;
                return MHD_YES;
            case Phase::Ended:
                break;
        }
        return MHD_NO;
    }

    // Streaming: gives a piece of the body to the worker's receiver, outside the lock. The
    // worker stays in read() meanwhile: only this thread moves the exchange out of Streaming,
    // and stop() waits for the piece to be taken.
    static MHD_Result deliver(HttpServer::Exchange& exchange, std::unique_lock<std::mutex>& lock,
                              const char* data, size_t* size) {
        const ContentReceiver& receiver = *exchange.receiver;
        exchange.delivering = true;
        lock.unlock();
        const bool taken = receiver(data, *size);
        lock.lock();
        exchange.delivering = false;
        if (exchange.cancelled) exchange.changed.notify_all();
        if (taken) {
            *size = 0;
            return MHD_YES;
        }
        // Streaming ──receiver refuses──▶ Draining
        exchange.phase = HttpServer::Exchange::Phase::Draining;
        exchange.changed.notify_all();
        return drop(exchange, size);
    }

    // Draining: nobody wants the rest; a little is dropped so the client sees the answer, past
    // that the connection is closed at once.
    static MHD_Result drop(HttpServer::Exchange& exchange, size_t* size) {
        exchange.dropped += *size;
        *size = 0;
        return exchange.dropped <= DROPPED_BODY_MAX ? MHD_YES : MHD_NO;
    }

    // The body has ended (or there was none), under the exchange's lock: the answer goes out
    // once ready, and until then the connection waits suspended (──body ends──▶ Finishing).
    static MHD_Result finish(HttpServer::Exchange& exchange) {
        if (exchange.answerReady) return answer(exchange);
        exchange.phase = Phase::Finishing;
        MHD_suspend_connection(exchange.connection);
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

void HttpServer::admit(Watch& opened) {
    ++open_;
    if (!opened.network.empty() &&
        ++connectionsPerNetwork_[opened.network] > CONNECTIONS_PER_NETWORK_MAX) {
        close(opened);
        return;
    }
    if (open_ <= CONNECTIONS_MAX) return;
    // Full: the connection idle longest of the network that holds most makes room; with none
    // idle, the new one is refused.
    Watch* making = &opened;
    unsigned makingHolds = 0;
    for (Watch* watch : watches_) {
        if (watch == &opened || !watch->idle()) continue;
        auto held = connectionsPerNetwork_.find(watch->network);
        unsigned holds = held == connectionsPerNetwork_.end() ? 0 : held->second;
        if (making == &opened || holds > makingHolds ||
            (holds == makingHolds && watch->idleSince < making->idleSince)) {
            making = watch;
            makingHolds = holds;
        }
    }
    close(*making);
}

void HttpServer::forget(Watch& watch) {
    if (watch.closing) return;
    watch.closing = true;
    --open_;
    if (!watch.network.empty() && --connectionsPerNetwork_[watch.network] == 0) {
        connectionsPerNetwork_.erase(watch.network);
    }
}

void HttpServer::close(Watch& watch) {
    if (watch.closing) return;
    forget(watch);
    ::shutdown(watch.fd, SHUT_RDWR);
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
        MHD_OPTION_CONNECTION_LIMIT, LIBRARY_CONNECTIONS_MAX, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(IDLE_SECONDS), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        static_cast<size_t>(CONNECTION_MEMORY), MHD_OPTION_URI_LOG_CALLBACK, &Callbacks::uriLogged,
        this, MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::connectionChanged, this, MHD_OPTION_ARRAY,
        tlsOptions, MHD_OPTION_END);
    if (!daemon_) {
        ::close(fd);
        if (tls) throw std::runtime_error("Could not start HTTPS with the certificate and key");
        return -1;
    }
    options_.clock->listen(*this);
    watcher_ = std::thread([this] { watchDeadlines(); });
    return port;
}

// Looks when the earliest deadline comes, or sooner when told to (see lookAgain_), and, while
// bodies are to come, once a real second too: a client gone is seen only by looking.
void HttpServer::watchDeadlines() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const double now = options_.clock->now();
        double next = std::numeric_limits<double>::infinity();
        watchingBodies_ = false;
        for (Watch* watch : watches_) {
            if (watch->closing) continue;
            const Phase phase = watch->phase();
            if (phase == Phase::Head || phase == Phase::PreReading) {
                if (watch->deadline <= now) {
                    close(*watch);
                } else {
                    next = std::min(next, watch->deadline);
                }
            } else if ((phase == Phase::Parked || phase == Phase::Streaming) &&
                       watch->current->hasBody) {
                if (peerGone(watch->fd)) {
                    close(*watch);
                } else {
                    watchingBodies_ = true;
                }
            }
        }
        nextLook_ = next;
        lookAgain_ = false;
        // The real time until the deadline: on the real clock it comes then; a test's clock tells
        // of its jumps instead.
        double wait = std::min(next - now, MAX_WAIT_SECONDS);
        if (watchingBodies_) wait = std::min(wait, PEER_LOOK_SECONDS);
        changed_.wait_for(lock, std::chrono::duration<double>(wait),
                          [&] { return stopping_ || lookAgain_; });
    }
}

void HttpServer::clockMoved() {
    std::lock_guard lock(mutex_);
    lookAgain_ = true;
    changed_.notify_all();
}

void HttpServer::deadlineSet(double deadline) {
    if (deadline >= nextLook_) return;
    lookAgain_ = true;
    changed_.notify_all();
}

void HttpServer::bodyComing() {
    if (watchingBodies_) return;
    lookAgain_ = true;
    changed_.notify_all();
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
    options_.clock->unlisten(*this);
    // Every handler answers, which resumes its connection; then none is left suspended.
    workers_.stop();
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}

}  // namespace drive
