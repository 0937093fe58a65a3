#include "drive/auth/throttle.h"

#include <algorithm>
#include <cmath>

namespace drive {

LoginVerdict judgeLogin(const LoginHistory& history) {
    if (history.failuresEverywhere >= FAILURES_EVERYWHERE_MAX) {
        return {true, FORGET_FAILURES_SECONDS - history.sinceOldestFailureEverywhere};
    }
    if (history.failures <= 0 || history.sinceLastFailure >= FORGET_FAILURES_SECONDS) return {};
    if (history.failures >= REFUSE_AFTER_FAILURES) {
        return {true, FORGET_FAILURES_SECONDS - history.sinceLastFailure};
    }
    if (history.failures >= SLOW_AFTER_FAILURES) {
        double wait = SLOW_STEP_SECONDS * (history.failures - SLOW_AFTER_FAILURES + 1);
        if (history.sinceLastFailure < wait) return {true, wait - history.sinceLastFailure};
    }
    return {};
}

long long retryAfterSeconds(double seconds) {
    return std::max(1LL, static_cast<long long>(std::ceil(seconds)));
}

std::string refusalMessage(double seconds) {
    long long wait = retryAfterSeconds(seconds);
    if (wait < 60) {
        return "Too many wrong passwords. Try again in " + std::to_string(wait) +
               (wait == 1 ? " second." : " seconds.");
    }
    long long minutes = (wait + 59) / 60;
    return "Too many wrong passwords. Try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

LoginThrottle::LoginThrottle(const platform::Clock& clock) : clock_(clock) {}

void LoginThrottle::forgetOldFailuresEverywhere(double now) {
    while (!failuresEverywhere_.empty() &&
           now - failuresEverywhere_.front() >= FORGET_FAILURES_SECONDS) {
        failuresEverywhere_.pop_front();
    }
}

void LoginThrottle::forgetOld(double now) {
    forgetOldFailuresEverywhere(now);
    std::erase_if(records_, [&](const auto& entry) {
        return now - entry.second.last >= FORGET_FAILURES_SECONDS;
    });
}

LoginVerdict LoginThrottle::judge(const std::string& who, bool everywhere, double now) {
    std::lock_guard lock(mutex_);
    forgetOldFailuresEverywhere(now);
    LoginHistory history;
    if (everywhere && !failuresEverywhere_.empty()) {
        history.failuresEverywhere = failuresEverywhere_.size();
        history.sinceOldestFailureEverywhere = now - failuresEverywhere_.front();
    }
    if (auto it = records_.find(who); it != records_.end()) {
        history.failures = it->second.failures;
        history.sinceLastFailure = now - it->second.last;
    }
    return judgeLogin(history);
}

void LoginThrottle::countFailure(const std::string& who, bool everywhere, double now) {
    std::lock_guard lock(mutex_);
    if (records_.size() >= NETWORKS_MAX && !records_.contains(who)) {
        forgetOld(now);
        if (records_.size() >= NETWORKS_MAX) {
            records_.erase(std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
    }
    Record& record = records_[who];
    if (now - record.last >= FORGET_FAILURES_SECONDS) record.failures = 0;
    ++record.failures;
    record.last = now;
    if (everywhere) failuresEverywhere_.push_back(now);
}

LoginOutcome LoginThrottle::attempt(const std::string& address, const std::string& device,
                                    const std::function<bool()>& check) {
    bool everywhere = device.empty();
    std::string who = everywhere ? networkOf(address) : "device " + device;
    if (LoginVerdict early = judge(who, everywhere, clock_.now()); early.refused) {
        return {early, false};
    }
    std::lock_guard checking(checking_);
    if (LoginVerdict verdict = judge(who, everywhere, clock_.now()); verdict.refused) {
        return {verdict, false};
    }
    if (check()) {
        std::lock_guard lock(mutex_);
        records_.erase(who);
        return {{}, true};
    }
    countFailure(who, everywhere, clock_.now());
    return {{}, false};
}

void LoginThrottle::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    forgetOld(now);
}

}  // namespace drive
