/*
 * One mutex guards the held flag, the keys asked for and the count of answers, so a test can hold,
 * release and look on while shareLink waits in another thread.
 */
#include "fake_drive.h"

#include "api/api_error.h"

#include <chrono>

void FakeDrive::hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeDrive::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

std::vector<std::string> FakeDrive::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::size_t FakeDrive::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

std::string FakeDrive::shareLink(const std::string& key, std::int64_t) {
    std::unique_lock lock(mutex_);
    asked_.push_back(key);
    // The wait gives up the mutex, so asked(), answered() and release() work meanwhile; after two
    // seconds the answer goes out even if still held.
    released_.wait_for(lock, std::chrono::seconds(2), [this] { return !held_; });
    // Counted before either throw, so a refusal or a 404 is an answer too.
    ++answered_;
    if (failing.contains(key)) throw APIError("The drive is busy", 503);
    const auto link = links.find(key);
    if (link == links.end()) throw APIError("No such file", 404);
    return link->second;
}
