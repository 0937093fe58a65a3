#pragma once

#include "tests/support/http_server.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// A small drive and object store on one HttpServer, for tests of everything that talks to the
// drive. It behaves like the real thing where the client depends on it:
//
//   POST /api/login {"password"}      right password: 200 and a session cookie (with an expiry);
//                                     wrong: 401 {"error": "Wrong password"}
//   GET  /api/me                      {"authed": true|false} for the request's session cookie
//   POST /api/logout {}               ends the cookie's session and expires the cookie
//   POST /api/multipart/start         {"prefix","name","parts","contentType"} ->
//                                     {"key": prefix + name, "uploadId", "urls": one per part}
//   PUT  /r2/parts/<n>?uploadId&sig   stores part n, answers its "ETag" (a quoted hex hash)
//   POST /api/multipart/complete      {"key","uploadId","parts":[{"partNumber","etag"}]} joins
//                                     the parts into an object; 400 when the list is not right
//   POST /api/multipart/abort         {"key","uploadId"} drops the upload
//   PUT  /r2/objects/<key>?sig        stores a whole object with its Content-Type
//
// Signed addresses carry a secret "sig"; a PUT without it is refused with 403, as the store would.
// Every route can be replaced or extended through server().route(), and faults scripted per
// request through server().script().
class TestDrive {
  public:
    struct Options {
        std::string password = "open sesame";
        // Drive requests other than login, logout and "api/me" answer 401 without a session.
        bool requireSession = false;
        // Keep request, part and object bodies; a benchmark turns this off.
        bool keepBodies = true;
    };

    struct StoredObject {
        std::string body;  // empty when bodies are not kept
        std::int64_t size = 0;
        std::string contentType;
    };

    struct Upload {
        std::string key;
        std::string contentType;
        std::int64_t partCount = 0;
        std::map<std::int64_t, std::string> parts;  // part number -> body
        std::map<std::int64_t, std::string> etags;
        std::map<std::int64_t, std::int64_t> sizes;
        enum class State { Open, Completed, Aborted } state = State::Open;
    };

    TestDrive();
    explicit TestDrive(Options options);
    ~TestDrive();
    TestDrive(const TestDrive&) = delete;
    TestDrive& operator=(const TestDrive&) = delete;

    // "http://127.0.0.1:<port>/", to be the client's base address.
    std::string base() const;
    HttpServer& server() { return server_; }
    const RequestLog& log() const { return server_.log(); }
    const Options& options() const { return options_; }

    // Signed object-store addresses on this drive.
    std::string partUrl(const std::string& uploadId, std::int64_t partNumber) const;
    std::string objectUrl(const std::string& key) const;

    // Whether the request carries the cookie of a live session; for routes added by tests.
    bool authorized(const DriveRequest& request) const;
    // Stores an object as a completed upload would; for routes added by tests.
    void storeObject(const std::string& key, std::string body, std::string contentType);

    std::optional<StoredObject> object(const std::string& key) const;
    std::map<std::string, StoredObject> objects() const;
    std::optional<Upload> upload(const std::string& uploadId) const;
    std::vector<std::string> uploadIds() const;
    // The most part PUTs that were in flight at the same time, scripted faults included.
    std::int64_t maxPartsInFlight() const;
    // Holds part PUTs until `count` of them are in flight at once (see HttpServer::gather).
    void gatherParts(std::int64_t count);

    // The ETag this drive gives a part's bytes.
    static std::string etagOf(std::string_view bytes);

    // The drive's own handlers, for a test that wraps a route: to hold one part back, or to
    // change the file before the drive answers.
    Reply login(const DriveRequest& request);
    Reply logout(const DriveRequest& request);
    Reply me(const DriveRequest& request) const;
    Reply start(const DriveRequest& request);
    Reply putPart(const DriveRequest& request);
    Reply complete(const DriveRequest& request);
    Reply abort(const DriveRequest& request);
    Reply putObject(const DriveRequest& request);

  private:
    std::optional<Reply> refuseWithoutSession(const DriveRequest& request) const;
    bool signatureValid(const DriveRequest& request) const;

    const Options options_;
    const std::string secret_;
    mutable std::mutex mutex_;
    std::set<std::string> sessions_;
    std::map<std::string, Upload> uploads_;
    std::map<std::string, StoredObject> objects_;
    std::int64_t nextUpload_ = 1;
    // Last, so that it stops (and no handler runs) before the state above goes.
    HttpServer server_;
};
