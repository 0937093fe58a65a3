#pragma once

#include "drive/auth/sessions.h"
#include "drive/common/limits.h"
#include "drive/local/object_store.h"
#include "platform/clock.h"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace drive {

struct DriveContext;
class HttpServer;
class DataFolderLock;
class LocalStorage;
class Router;
class Storage;

struct DriveConfig {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: any free port
    std::filesystem::path dataDir;
    // Where clients reach the drive; empty for the listening address.
    std::string publicUrl;
    // From hashPassword(); the drive never sees the password itself.
    std::string passwordHash;
    // Both or neither: serve HTTPS with this certificate chain and key.
    std::filesystem::path tlsCert;
    std::filesystem::path tlsKey;
    const platform::Clock* clock = &platform::systemClock();
    // Receives one line per request; nothing is logged when empty. Called from the server's
    // threads.
    std::function<void(const std::string&)> log;
    // Canonical addresses of reverse proxies whose X-Forwarded-For names the client.
    std::vector<std::string> trustedProxies;
    // Handler threads at most.
    std::size_t threads = WORKER_THREADS;
    // How much of the data folder's store one sign-in session may take at once.
    SessionShare share;
    // Makes the storage the objects are kept in; when empty, they are kept in the data folder.
    std::function<std::unique_ptr<Storage>(const platform::Clock&)> storage;
    // Makes where sign-in sessions are kept, given the password hash they are bound to; when
    // empty, in the data folder.
    std::function<std::unique_ptr<Sessions>(const platform::Clock&, const std::string&)> sessions;
};

// The drive: its HTTP server on a thread of its own, the store in the data folder, and a
// housekeeping thread that cleans the store every so often.
class DriveServer {
  public:
    // Opens the data folder (made private to the user) and its store. Throws std::runtime_error
    // with a message for the user.
    explicit DriveServer(DriveConfig config);
    // Stops and joins.
    ~DriveServer();
    DriveServer(const DriveServer&) = delete;
    DriveServer& operator=(const DriveServer&) = delete;

    // Binds the address and starts serving. When it returns, connections are accepted. Throws
    // std::runtime_error when the address cannot be bound.
    void start();
    // Stops serving and joins both threads; waits for requests in progress. Safe to call twice.
    void stop();
    // Blocks until stop() has been called (from another thread).
    void waitUntilStopped();

    int port() const { return port_; }
    // Where clients reach the drive, ending in "/"; once started.
    const std::string& publicUrl() const { return publicUrl_; }

    // Only with the storage in the data folder.
    ObjectStore& store();
    Sessions& sessions();
    // What the housekeeping thread does every hour.
    void sweep();

  private:
    void housekeep();

    DriveConfig config_;
    // Held until everything else has stopped.
    std::unique_ptr<DataFolderLock> dataLock_;
    std::unique_ptr<DriveContext> drive_;
    LocalStorage* local_ = nullptr;  // owned by drive_
    std::string publicUrl_;
    std::string tlsCertificate_;
    std::string tlsKey_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<HttpServer> http_;
    int port_ = 0;
    std::thread housekeeping_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
};

// The origin ("scheme://host[:port]") of an absolute http(s) address, and the address itself
// ending in "/". Throw std::invalid_argument when it is not one.
std::string originOf(const std::string& url);

// The origins a browser may send changes from: the public address's, and those of the loopback
// names ("localhost", "127.0.0.1", "[::1]") at the port it listens on that reach this drive from
// where it listens (`listenHost`): 127.0.0.1 on 127.0.0.1 or 0.0.0.0, [::1] on ::1 or ::, and
// localhost on any of these or on "localhost". On another loopback address (127.0.0.9) the names
// may reach another program's pages, and none is taken. No other name is taken as the drive's
// own: a name that resolves to loopback may be anyone's page (DNS rebinding). Throws
// std::invalid_argument like originOf.
std::vector<std::string> ownOrigins(const std::string& publicUrl, const std::string& listenHost,
                                    int port, bool tls);
std::string withTrailingSlash(const std::string& url);

}  // namespace drive
