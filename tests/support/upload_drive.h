#pragma once

#include "tests/support/test_drive.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// A TestDrive that also serves what an upload run asks of the drive besides multipart uploads:
//
//   POST /api/upload-urls {"prefix","files":[{"name","contentType"}]}
//        -> {"files":[{"url","contentType","key"}]}, one per file in order, key = prefix + name,
//           url = a signed object address, contentType as asked
//   GET  /api/link?key&inline&days
//        -> {"url": an address on this drive}; 404 {"error"} for a key that holds no object
//   GET  /links/<n>
//        -> the linked object's bytes with its content type
//   POST /api/links {"keys","days","inline"}, only after offerBatchLinks()
//        -> {"urls": one link per key, in order, as "api/link" makes them}; 404 {"error",
//           "missing": the first key, "missingKeys": every key} when keys hold no object
//
// Like the other drive routes they answer 401 without a session when the options require one.
// Replies can be scripted per request through server().script() as for every route.
class UploadDrive : public TestDrive {
  public:
    UploadDrive();
    explicit UploadDrive(Options options);

    // Answers batch link requests from now on; without, they are unknown requests (404).
    void offerBatchLinks();

    // The key each link was made for, by link address.
    std::map<std::string, std::string> links() const;

    // From now on part PUTs are answered only when the server is released or stops (with 500),
    // so a test can stop an upload while its parts travel.
    void holdParts();
    // Waits until `count` part PUTs have arrived since holdParts(); false when that takes longer
    // than `limit` (the test then fails instead of hanging).
    bool waitForHeldParts(std::int64_t count,
                          std::chrono::seconds limit = std::chrono::seconds(30));

  private:
    // Shared with the route handlers, which may outlive this object's members by a moment: the
    // server stops in the base class's destructor.
    struct State {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::map<std::string, std::string> links;
        std::int64_t heldParts = 0;
    };

    void addRoutes();
    bool refused(const DriveRequest& request) const;
    // A new link to the key's object, or nothing when the key holds none.
    std::optional<std::string> newLink(const std::string& key);

    std::shared_ptr<State> state_ = std::make_shared<State>();
};
