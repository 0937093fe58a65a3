/*
 * Assembles the drive's HTTP server and runs its life cycle. The constructor checks the settings,
 * locks the data folder, builds the context the routes share and registers them. start() then
 * binds the port, settles the public address and launches a listening thread and a housekeeping
 * thread. The flags running_ and stopping_ are guarded by mutex_ and announced through changed_,
 * on which start(), waitUntilStopped() and the housekeeping loop wait.
 */
#include "drive/http/server.h"

#include "drive/http/request_log.h"
#include "drive/routes/context.h"
#include "drive/routes/routes.h"
#include "drive/store/data_folder.h"
#include "drive/store/local_storage.h"
#include "platform/xdg.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <stdexcept>

namespace drive {
namespace {

// The request being served by this worker thread started at this time. Set before routing and
// read by the logger, which the library calls on the same thread once the answer is written.
thread_local std::chrono::steady_clock::time_point requestStart;

// A colon means an IPv6 address, which needs brackets so that its colons are not taken for the one
// before the port: "::1" becomes "[::1]".
std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

std::unique_ptr<httplib::Server> makeHttpServer(const DriveConfig& config) {
    if (config.tlsCert.empty() != config.tlsKey.empty()) {
        throw std::runtime_error("Give both --tls-cert and --tls-key, or neither");
    }
    if (config.tlsCert.empty()) return std::make_unique<httplib::Server>();
    auto server =
        std::make_unique<httplib::SSLServer>(config.tlsCert.c_str(), config.tlsKey.c_str());
    // The library's constructor does not throw on files it cannot use, so the failure has to be
    // asked for here.
    if (!server->is_valid()) {
        throw std::runtime_error("Could not load the TLS certificate " + config.tlsCert.string() +
                                 " and key " + config.tlsKey.string());
    }
    return server;
}

}  // namespace

std::string originOf(const std::string& url) {
    static const std::regex pattern(R"(^(https?)://([^/?#\s@]+)(?:[/?#].*)?$)", std::regex::icase);
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) {
        throw std::invalid_argument("not an absolute http(s) address: " + url);
    }
    std::string scheme = match[1];
    std::string host = match[2];
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Browsers leave the scheme's default port out of an Origin.
    if ((scheme == "http" && host.ends_with(":80")) ||
        (scheme == "https" && host.ends_with(":443"))) {
        // Cuts at the last colon, so those inside a bracketed IPv6 host stay: "[::1]:80" becomes
        // "[::1]".
        host = host.substr(0, host.rfind(':'));
    }
    return scheme + "://" + host;
}

std::string withTrailingSlash(const std::string& url) {
    // Called only for its check; it throws when the address is not absolute.
    originOf(url);
    std::string out = url.substr(0, url.find_first_of("?#"));
    if (!out.ends_with("/")) out += "/";
    return out;
}

DriveServer::DriveServer(DriveConfig config) : config_(std::move(config)) {
    if (config_.passwordHash.empty()) {
        throw std::runtime_error("The drive has no password");
    }
    if (!config_.publicUrl.empty()) {
        try {
            config_.publicUrl = withTrailingSlash(config_.publicUrl);
        } catch (const std::invalid_argument&) {
            throw std::runtime_error("The public address is not an absolute http(s) address: " +
                                     config_.publicUrl);
        }
    }
    try {
        platform::ensurePrivateDir(config_.dataDir);
        // The folder has to exist before it can be locked, and the lock is taken before the
        // storage and the session file are set up.
        dataLock_ = std::make_unique<DataFolderLock>(config_.dataDir);
        const platform::Clock& clock = *config_.clock;
        std::unique_ptr<Storage> storage;
        if (config_.storage) {
            storage = config_.storage(clock);
        } else {
            auto local = std::make_unique<LocalStorage>(config_.dataDir, clock);
            // A pointer that does not own: the storage itself moves into the context, and start()
            // uses this one to pass on the public address.
            local_ = local.get();
            storage = std::move(local);
        }
        drive_.reset(new DriveContext{
            clock,
            std::move(storage),
            config_.sessions
                ? config_.sessions(clock, config_.passwordHash)
                : std::make_unique<SessionStore>(
                      std::make_unique<SessionFile>(config_.dataDir / SESSIONS_FILE), clock,
                      config_.passwordHash),
            LoginThrottle(clock),
            config_.passwordHash,
            {},
            {}});
    } catch (const std::filesystem::filesystem_error& error) {
        throw std::runtime_error("Cannot use the data folder " + config_.dataDir.string() + ": " +
                                 error.code().message());
    }
    http_ = makeHttpServer(config_);
    std::size_t threads = config_.threads;
    // The library makes its pool once it counts as running, which is when stop() can end it.
    http_->new_task_queue = [this, threads] {
        {
            std::lock_guard lock(mutex_);
            // Changed under the mutex, so that start() cannot miss it between testing the flag and
            // going to sleep.
            running_ = true;
        }
        changed_.notify_all();
        // The library takes ownership of the pool and deletes it when it stops listening.
        return new httplib::ThreadPool(threads);
    };
    // A slow client may pause; one that sends nothing for a minute has gone.
    http_->set_read_timeout(60);
    http_->set_write_timeout(60);
    http_->set_keep_alive_max_count(1000);
    // Answers go out as a header write and a body write; with Nagle's algorithm the second
    // waits for the client's delayed ACK, adding about 40 ms to every request.
    http_->set_tcp_nodelay(true);
    http_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        // Lets the library go on to its normal routing.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    if (config_.log) {
        http_->set_logger([log = config_.log](const httplib::Request& req,
                                              const httplib::Response& res) {
            auto elapsed = std::chrono::steady_clock::now() - requestStart;
            long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
            log(requestLogLine(req.remote_addr, req.method, req.path, res.status, ms));
        });
    }
    http_->set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
            // The exception is not examined, so its text never reaches the client through this
            // answer.
            res.status = 500;
            res.set_content(R"({"error":"The drive failed to handle the request"})",
                            "application/json");
        });
    http_->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&,
                                                                     httplib::Response& res) {
        // Only answers nobody filled in: unknown paths and requests the library refused.
        if (!res.body.empty() || res.content_length_ > 0) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        std::string text = res.status == 404 ? "Not found" : "HTTP " + std::to_string(res.status);
        res.set_content(nlohmann::json{{"error", text}}.dump(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
    }));
    // The API handlers keep a reference to the context, so it must stay in place for as long as
    // requests are served.
    installApiRoutes(*http_, *drive_);
    installFileRoutes(*http_, *drive_);
    installWebRoutes(*http_, *drive_);
    drive_->storage->installRoutes(*http_);
}

// Ends both threads before the members they use are destroyed; destroying a joinable std::thread
// would also terminate the program.
DriveServer::~DriveServer() { stop(); }

void DriveServer::start() {
    // Port 0 lets the system choose a free port. Either way of binding leaves -1 in port_ on
    // failure.
    if (config_.port == 0) {
        port_ = http_->bind_to_any_port(config_.host);
    } else {
        port_ = http_->bind_to_port(config_.host, config_.port) ? config_.port : -1;
    }
    if (port_ <= 0) {
        throw std::runtime_error("Cannot listen on " + hostForUrl(config_.host) + ":" +
                                 std::to_string(config_.port) + " (is another program using it?)");
    }
    std::string scheme = config_.tlsCert.empty() ? "http" : "https";
    publicUrl_ = config_.publicUrl.empty()
                     ? scheme + "://" + hostForUrl(config_.host) + ":" + std::to_string(port_) + "/"
                     : config_.publicUrl;
    // With port 0 the address is known only after binding, so these values are set here, before
    // the listening thread can serve a request that reads them.
    drive_->publicOrigin = originOf(publicUrl_);
    drive_->cookie = cookieRules(publicUrl_, !config_.tlsCert.empty());
    if (local_) local_->setPublicUrl(publicUrl_);
    serving_ = std::thread([this] { http_->listen_after_bind(); });
    housekeeping_ = std::thread([this] { housekeep(); });
    std::unique_lock lock(mutex_);
    // Returning earlier would let a quick stop() find the library not yet running, and its join
    // could then wait for a listener nobody ended.
    changed_.wait(lock, [&] { return running_; });
}

// A repeated call, such as the destructor's after an explicit stop, is harmless: threads already
// joined are skipped.
void DriveServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Wakes the housekeeping thread, which could otherwise sleep for up to SWEEP_SECONDS and hold
    // up the join below.
    changed_.notify_all();
    http_->stop();
    if (serving_.joinable()) serving_.join();
    if (housekeeping_.joinable()) housekeeping_.join();
}

// Returns once stopping has begun; the threads may still be finishing.
void DriveServer::waitUntilStopped() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
}

ObjectStore& DriveServer::store() { return local_->store(); }

Sessions& DriveServer::sessions() { return *drive_->sessions; }

void DriveServer::sweep() {
    drive_->storage->sweep();
    drive_->sessions->sweep();
    drive_->throttle.sweep();
}

void DriveServer::housekeep() {
    std::unique_lock lock(mutex_);
    // The wait yields false when the interval passes without a stop, which leads to a sweep, and
    // true once stopping_ is set. The first sweep therefore comes one full interval after the
    // start.
    while (!changed_.wait_for(lock, std::chrono::duration<double>(SWEEP_SECONDS),
                              [&] { return stopping_; })) {
        // Released during the sweep so that stop() can set its flag meanwhile. A notification
        // missed here does no harm, as the next wait tests the flag before sleeping.
        lock.unlock();
        sweep();
        lock.lock();
    }
}

}  // namespace drive
