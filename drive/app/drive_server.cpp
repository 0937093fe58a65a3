#include "drive/app/drive_server.h"

#include "drive/app/data_folder.h"
#include "drive/common/network.h"
#include "drive/common/url_parts.h"
#include "drive/http/http_server.h"
#include "drive/http/request_log.h"
#include "drive/http/router.h"
#include "drive/http/tls_files.h"
#include "drive/local/local_routes.h"
#include "drive/local/local_storage.h"
#include "drive/routes/context.h"
#include "drive/routes/routes.h"
#include "drive/web/web_routes.h"
#include "platform/xdg.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

namespace drive {
namespace {

std::string hostForUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

std::vector<std::string> ownOrigins(const std::string& publicUrl, const std::string& listenHost,
                                    int port, bool tls) {
    std::vector<std::string> origins = {originOf(publicUrl)};
    std::string host = listenHost;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string address = canonicalAddress(host).value_or(host);
    // A name is the drive's own only where it reaches this drive and no other program: the
    // address itself, or a wildcard that holds it (no one else can bind it at this port then).
    // "::" is left out for 127.0.0.1: whether it takes IPv4 as well depends on the system.
    // "localhost" reaches this drive when it holds either address "localhost" stands for; which
    // of the two a drive listening on "localhost" holds is not known here, so it names only that.
    const bool v4 = address == "127.0.0.1" || address == "0.0.0.0";
    const bool v6 = address == "::1" || address == "::";
    std::vector<const char*> names;
    if (v4 || v6 || address == "localhost") names.push_back("localhost");
    if (v4) names.push_back("127.0.0.1");
    if (v6) names.push_back("[::1]");
    const std::string scheme = tls ? "https://" : "http://";
    for (const char* name : names) {
        std::string origin = scheme + name + ":" + std::to_string(port);
        if (std::find(origins.begin(), origins.end(), origin) == origins.end()) {
            origins.push_back(std::move(origin));
        }
    }
    return origins;
}

// Reduces an address to scheme and host, dropping path and query. Under https the host part
// "Box:443" becomes "box", while "Box:8443" keeps its port as "box:8443". Throws
// std::invalid_argument for anything else than an absolute http(s) address, and for one with a
// line break.
std::string originOf(const std::string& url) {
    auto parts = splitUrl(url);
    if (!parts || !isHttpUrl(*parts) || url.find_first_of("\r\n") != std::string::npos) {
        throw std::invalid_argument("not an absolute http(s) address: " + url);
    }
    std::string scheme = parts->scheme;
    std::string host = parts->authority;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Browsers leave the scheme's default port out of an Origin.
    if ((scheme == "http" && host.ends_with(":80")) ||
        (scheme == "https" && host.ends_with(":443"))) {
        // Cuts at the last colon, since an IPv6 host has colons of its own: "[::1]:80" becomes
        // "[::1]".
        host = host.substr(0, host.rfind(':'));
    }
    return scheme + "://" + host;
}

std::string withTrailingSlash(const std::string& url) {
    // Called only for its exception; the result is not needed.
    originOf(url);
    // Query and fragment are cut off first, so that the slash ends the path: "/drive?x=1" becomes
    // "/drive/".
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
        refuseForeignDataFolder(config_.dataDir);
        platform::ensurePrivateDir(config_.dataDir);
        dataLock_ = std::make_unique<DataFolderLock>(config_.dataDir);
        const platform::Clock& clock = *config_.clock;
        std::unique_ptr<Storage> storage;
        if (config_.storage) {
            storage = config_.storage(clock);
        } else {
            auto local = std::make_unique<LocalStorage>(config_.dataDir, clock, config_.share);
            local_ = local.get();
            storage = std::move(local);
        }
        drive_.reset(new DriveContext{
            clock,
            std::move(storage),
            config_.sessions ? config_.sessions(clock, config_.passwordHash)
                             : std::make_unique<SessionStore>(config_.dataDir / SESSIONS_FILE,
                                                              clock, config_.passwordHash),
            LoginThrottle(clock),
            config_.passwordHash,
            {},
            {},
            {},
            DeviceMarks(config_.passwordHash)});
    } catch (const std::filesystem::filesystem_error& error) {
        throw std::runtime_error("Cannot use the data folder " + config_.dataDir.string() + ": " +
                                 error.code().message());
    }
    if (config_.tlsCert.empty() != config_.tlsKey.empty()) {
        throw std::runtime_error("Give both --tls-cert and --tls-key, or neither");
    }
    if (!config_.tlsCert.empty()) {
        TlsPem pem = loadTls(config_.tlsCert, config_.tlsKey);
        tlsCertificate_ = std::move(pem.certificate);
        tlsKey_ = std::move(pem.key);
    }
    router_ = std::make_unique<Router>();
    installApiRoutes(*router_, *drive_);
    installFileRoutes(*router_, *drive_);
    installWebRoutes(*router_, *drive_);
    if (local_) {
        // The local store's own addresses: uploads and links are served by the drive itself.
        installTransferRoutes(*router_, *local_);
        installLinkRoutes(*router_, *local_);
    }
}

DriveServer::~DriveServer() { stop(); }

void DriveServer::start() {
    http_ = std::make_unique<HttpServer>(
        *router_, HttpOptions{config_.host, config_.port, tlsCertificate_, tlsKey_, config_.log,
                              config_.threads, config_.trustedProxies, config_.clock});
    // Where clients reach the drive may name the port just bound: it is fixed before the first
    // request, which reads it.
    port_ = http_->start([this](int port) {
        std::string scheme = config_.tlsCert.empty() ? "http" : "https";
        publicUrl_ = config_.publicUrl.empty() ? scheme + "://" + hostForUrl(config_.host) + ":" +
                                                     std::to_string(port) + "/"
                                               : config_.publicUrl;
        drive_->publicUrl = publicUrl_;
        drive_->ownOrigins = ownOrigins(publicUrl_, config_.host, port, !config_.tlsCert.empty());
        drive_->cookie = cookieRules(publicUrl_, !config_.tlsCert.empty());
        if (local_) local_->setPublicUrl(publicUrl_);
    });
    if (port_ <= 0) {
        throw std::runtime_error("Cannot listen on " + hostForUrl(config_.host) + ":" +
                                 std::to_string(config_.port) + " (is another program using it?)");
    }
    housekeeping_ = std::thread([this] { housekeep(); });
}

void DriveServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a waiter cannot check the flag, miss the notification and then
        // sleep on.
        stopping_ = true;
    }
    changed_.notify_all();
    if (http_) http_->stop();
    // Not joinable when start() was never called or failed, or when stop() has already run; the
    // destructor calls stop() again.
    if (housekeeping_.joinable()) housekeeping_.join();
}

// Returns as soon as stopping begins, which may be before the HTTP server has finished.
void DriveServer::waitUntilStopped() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
}

// Only for a drive with its own local storage, since local_ is null otherwise.
ObjectStore& DriveServer::store() { return local_->store(); }

Sessions& DriveServer::sessions() { return *drive_->sessions; }

void DriveServer::sweep() {
    // Each task apart: one that fails (a full disk, a store out of reach) costs only its own
    // cleaning, which the next sweep does again, and never the drive.
    const std::pair<const char*, std::function<void()>> tasks[] = {
        {"the store", [this] { drive_->storage->sweep(); }},
        {"the sessions", [this] { drive_->sessions->sweep(); }},
        {"the sign-in failures", [this] { drive_->throttle.sweep(); }},
    };
    for (const auto& [what, task] : tasks) {
        try {
            task();
        } catch (const std::exception& error) {
            if (config_.log) {
                config_.log(std::string("vezo-drive: could not clean up ") + what + " (" +
                            error.what() + "); trying again at the next sweep");
            }
        }
    }
}

void DriveServer::housekeep() {
    std::unique_lock lock(mutex_);
    // wait_for returns the value of the condition: false after a full period, which leads to a
    // sweep, and true once stopping_ is set, which ends the loop. The first sweep comes one period
    // after the start.
    while (!changed_.wait_for(lock, std::chrono::duration<double>(SWEEP_SECONDS),
                              [&] { return stopping_; })) {
        // The mutex is released during the sweep so that stop() can set its flag meanwhile; its
        // join then waits for that sweep to end.
        lock.unlock();
        sweep();
        lock.lock();
    }
}

}  // namespace drive
