/*
 * Judges sign-in attempts against recent wrong passwords and runs the password checks one after
 * another. attempt() judges on the caller's thread, reserves a place among the checks in flight
 * and queues the work; checkNow() then judges again on the checker thread, runs the check, and
 * erases or raises the record it was judged by. judgeLogin() works only on the history judge()
 * gathers. The counts are shared under mutex_, which is not held while a password check runs.
 */
#include "drive/auth/throttle.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>

namespace drive {

LoginVerdict judgeLogin(const LoginHistory& history) {
    // The budget frees a place when its oldest failure ages out: with 100 failures, the oldest 600
    // seconds ago, the wait is 900 - 600 = 300 seconds.
    if (history.failuresEverywhere >= FAILURES_EVERYWHERE_MAX) {
        return {true, FORGET_FAILURES_SECONDS - history.sinceOldestFailureEverywhere};
    }
    if (history.failures <= 0 || history.sinceLastFailure >= FORGET_FAILURES_SECONDS) return {};
    if (history.failures >= REFUSE_AFTER_FAILURES) {
        return {true, FORGET_FAILURES_SECONDS - history.sinceLastFailure};
    }
    if (history.failures >= SLOW_AFTER_FAILURES) {
        // The wait grows by one step per failure: 1 second after the fifth, 5 seconds after the
        // ninth; the tenth is refused above.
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
    // Rounds up, so the message never names too short a wait: 61 seconds gives (61 + 59) / 60 = 2
    // minutes.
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

// The caller holds mutex_, which is not recursive, so this must not lock it again.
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
    // For a device the budget fields keep their defaults, so a spent budget cannot refuse it.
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
    // Only a newcomer to a full table needs room made; a known name is counted in place.
    if (records_.size() >= NETWORKS_MAX && !records_.contains(who)) {
        forgetOld(now);
        if (records_.size() >= NETWORKS_MAX) {
            records_.erase(std::min_element(
                records_.begin(), records_.end(),
                [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
        }
    }
    Record& record = records_[who];
    // An expired record may not have been swept yet: nine old failures and a new one must count as
    // 1, not 10.
    if (now - record.last >= FORGET_FAILURES_SECONDS) record.failures = 0;
    ++record.failures;
    record.last = now;
    if (everywhere) failuresEverywhere_.push_back(now);
}

LoginThrottle::Judged LoginThrottle::judgeAttempt(const std::string& address,
                                                  const std::string& device, double now) {
    if (!device.empty()) {
        Judged byDevice{"device " + device, false, judge("device " + device, false, now)};
        if (!byDevice.verdict.refused) return byDevice;
    }
    Judged byNetwork{networkOf(address), true, {}};
    byNetwork.verdict = judge(byNetwork.who, true, now);
    return byNetwork;
}

LoginOutcome LoginThrottle::checkNow(const std::string& address, const std::string& device,
                                     const std::function<bool()>& check) {
    const Judged judged = judgeAttempt(address, device, clock_.now());
    if (judged.verdict.refused) return {judged.verdict, false};
    if (check()) {
        // Success clears only the record judged by; failures already in the shared budget stay
        // until they age out.
        std::lock_guard lock(mutex_);
        records_.erase(judged.who);
        return {{}, true};
    }
    // The clock is read again because the check takes time, and the wait runs from its end.
    countFailure(judged.who, judged.everywhere, clock_.now());
    return {{}, false};
}

LoginOutcome LoginThrottle::attempt(const std::string& address, const std::string& device,
                                    const std::function<bool()>& check) {
    if (Judged early = judgeAttempt(address, device, clock_.now()); early.verdict.refused) {
        return {early.verdict, false};
    }
    {
        std::lock_guard lock(mutex_);
        if (checksInFlight_ >= CHECKS_IN_FLIGHT_MAX) return {{}, false, true};
        ++checksInFlight_;
    }
    std::promise<LoginOutcome> outcome;
    // The captures are references to this call's locals, so it must block on the future until the
    // task has finished with them.
    checker_.submit([&] {
        LoginOutcome checked;
        std::exception_ptr failed;
        try {
            checked = checkNow(address, device, check);
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            --checksInFlight_;
        }
        failed ? outcome.set_exception(failed) : outcome.set_value(checked);
    });
    return outcome.get_future().get();
}

void LoginThrottle::sweep() {
    double now = clock_.now();
    std::lock_guard lock(mutex_);
    forgetOld(now);
}

}  // namespace drive
