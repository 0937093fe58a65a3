#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One request as the test server received it.
struct DriveRequest {
    std::string method;
    std::string path;                          // decoded
    std::string target;                        // path and query exactly as sent, still encoded
    std::map<std::string, std::string> query;  // decoded; the last value of a repeated name
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;    // empty when the server keeps no bodies
    int remotePort = 0;  // the client's end of the connection it came on

    // The first header named `name`, compared without regard to letter case.
    std::optional<std::string> header(std::string_view name) const;
    // The value of cookie `name` in the "Cookie" header.
    std::optional<std::string> cookie(std::string_view name) const;
    // The body as JSON; a discarded value when it is not JSON.
    nlohmann::json json() const;
};

// Every request the server received, in the order they came in. Safe from any thread.
class RequestLog {
  public:
    void add(DriveRequest request);
    std::vector<DriveRequest> all() const;
    // Requests with this method and exact (decoded) path.
    std::vector<DriveRequest> matching(std::string_view method, std::string_view path) const;
    std::size_t count(std::string_view method, std::string_view path) const;
    // Waits until `count` requests with this method and path have come in; false when that takes
    // longer than `limit` (the test then fails instead of hanging).
    bool waitFor(std::string_view method, std::string_view path, std::size_t count,
                 std::chrono::seconds limit) const;

  private:
    std::size_t countLocked(std::string_view method, std::string_view path) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable added_;
    std::vector<DriveRequest> requests_;
};
