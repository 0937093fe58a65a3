/*
 * Looks up headers and cookies in a recorded request, and keeps a log of requests that threads
 * share. add() stores under the mutex and then wakes waitFor(), which counts again. Queries return
 * copies, so a later add() cannot disturb what a caller holds.
 */
#include "tests/support/drive_request.h"

#include <strings.h>

namespace {

// Comparing sizes first keeps "Host" from matching "Hostname" and bounds the comparison, as views
// need not end in a null.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> DriveRequest::header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
        if (sameIgnoringCase(field, name)) return value;
    }
    return std::nullopt;
}

// For "a=1; b=2=3" and the name "b", the second round strips the space and splits at the first
// '=', giving "2=3". Unlike header names, cookie names must match in case.
std::optional<std::string> DriveRequest::cookie(std::string_view name) const {
    auto line = header("Cookie");
    if (!line) return std::nullopt;
    std::string_view rest = *line;
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view pair = rest.substr(0, end);
        while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return std::string(pair.substr(equals + 1));
        }
        // At the last pair `end` is npos, and npos + 1 wraps to 0, which would leave `rest`
        // unchanged and loop forever.
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

nlohmann::json DriveRequest::json() const {
    return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

void RequestLog::add(DriveRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    added_.notify_all();
}

std::vector<DriveRequest> RequestLog::all() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<DriveRequest> RequestLog::matching(std::string_view method,
                                               std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<DriveRequest> found;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
}

std::size_t RequestLog::count(std::string_view method, std::string_view path) const {
    std::lock_guard lock(mutex_);
    return countLocked(method, path);
}

bool RequestLog::waitFor(std::string_view method, std::string_view path, std::size_t count,
                         std::chrono::seconds limit) const {
    std::unique_lock lock(mutex_);
    // The count is checked before any waiting, so requests logged earlier count too.
    return added_.wait_for(lock, limit, [&] { return countLocked(method, path) >= count; });
}

// The caller must hold mutex_; locking here again would deadlock.
std::size_t RequestLog::countLocked(std::string_view method, std::string_view path) const {
    std::size_t found = 0;
    for (const auto& request : requests_) {
        found += request.method == method && request.path == path;
    }
    return found;
}
