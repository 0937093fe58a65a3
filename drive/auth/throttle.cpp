#include "drive/auth/throttle.h"

#include <cmath>

namespace drive {
namespace {

// Past this many addresses, old records are dropped before a new one is added.
constexpr std::size_t RECORDS_BEFORE_SWEEP = 4096;

}  // namespace

LoginVerdict judgeLogin(int failures, double secondsSinceLastFailure) {
    if (failures <= 0 || secondsSinceLastFailure >= FORGET_FAILURES_SECONDS) return {};
    if (failures >= REFUSE_AFTER_FAILURES) {
        return {true, FORGET_FAILURES_SECONDS - secondsSinceLastFailure};
    }
    if (failures >= SLOW_AFTER_FAILURES) {
        return {false, SLOW_STEP_SECONDS * (failures - SLOW_AFTER_FAILURES + 1)};
    }
    return {};
}

std::string refusalMessage(double seconds) {
    auto minutes = static_cast<long long>(std::ceil(seconds / 60));
    if (minutes < 1) minutes = 1;
    return "Too many wrong passwords. Try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

LoginThrottle::LoginThrottle(const platform::Clock& clock) : clock_(clock) {}

LoginVerdict LoginThrottle::begin(const std::string& address) {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    if (records_.size() >= RECORDS_BEFORE_SWEEP && !records_.contains(address)) {
        std::erase_if(records_, [&](const auto& entry) {
            return now - entry.second.last >= FORGET_FAILURES_SECONDS;
        });
    }
    Record& record = records_[address];
    LoginVerdict verdict = judgeLogin(record.failures, now - record.last);
    if (verdict.refused) return verdict;
    if (now - record.last >= FORGET_FAILURES_SECONDS) record.failures = 0;
    ++record.failures;
    record.last = now;
    return verdict;
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

void LoginThrottle::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    std::erase_if(records_, [&](const auto& entry) {
        return now - entry.second.last >= FORGET_FAILURES_SECONDS;
    });
}

}  // namespace drive
