#pragma once

#include "drive/common/network.h"
#include "platform/clock.h"
#include "platform/dispatch.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

// Sign-in throttling. Wrong passwords from one network (an IPv4 address, an IPv6 /64) first make
// it wait a little longer between attempts, then are refused for a while; and all networks
// together have a budget of wrong passwords, past which every sign-in is refused for a while. A
// refusal is an answer (429 with Retry-After), never a wait on the drive. Refusals end on their
// own, and attempts made while refused do not prolong them, so the right password always works
// again later.
namespace drive {

// Failures after which each attempt must wait longer after the last, and after which attempts
// are refused.
inline constexpr int SLOW_AFTER_FAILURES = 5;
inline constexpr int REFUSE_AFTER_FAILURES = 10;
// Failures are forgotten this long after the last one; the same span is the refusal.
inline constexpr double FORGET_FAILURES_SECONDS = 15 * 60.0;
inline constexpr double SLOW_STEP_SECONDS = 1.0;
// Wrong passwords from all networks within FORGET_FAILURES_SECONDS before sign-in stops.
inline constexpr std::size_t FAILURES_EVERYWHERE_MAX = 100;
// Networks and devices remembered at once; past it the longest quiet one is forgotten.
inline constexpr std::size_t NETWORKS_MAX = 10000;
// Password checks waiting or running at once. Each holds one of the server's handler threads
// while it waits, so this many at most are kept from other requests; past it a sign-in is
// answered "busy" at once.
inline constexpr std::size_t CHECKS_IN_FLIGHT_MAX = 8;

// What is known when an attempt comes.
struct LoginHistory {
    int failures = 0;  // from the attempt's network, not yet forgotten
    double sinceLastFailure = FORGET_FAILURES_SECONDS;
    std::size_t failuresEverywhere = 0;  // within FORGET_FAILURES_SECONDS
    double sinceOldestFailureEverywhere = 0;
};

struct LoginVerdict {
    bool refused = false;
    double seconds = 0;  // refused: until an attempt is allowed again

    bool operator==(const LoginVerdict&) const = default;
};

LoginVerdict judgeLogin(const LoginHistory& history);

// Whole seconds for Retry-After: the wait rounded up, at least 1.
long long retryAfterSeconds(double seconds);

// "Too many wrong passwords. Try again in 15 minutes." and the like.
std::string refusalMessage(double seconds);

struct LoginOutcome {
    LoginVerdict verdict;  // refused: the password was not checked
    bool accepted = false;
    bool busy = false;  // too many checks in flight: the password was not checked
};

class LoginThrottle {
  public:
    explicit LoginThrottle(const platform::Clock& clock);

    // Judges an attempt from the address and, when it is allowed, runs `check` (the password
    // check) and waits for it; a false from it counts as a wrong password. Only wrong passwords
    // count, never an attempt still in flight: attempts are checked one at a time, on a thread
    // of the throttle's own, and judged again just before, so attempts made in parallel cannot
    // slip past the count; a refusal is answered without waiting for the checks of others, and
    // so is an attempt that finds CHECKS_IN_FLIGHT_MAX checks in flight (busy). An attempt from
    // a known device (`device`, the id of its mark; empty for none) is judged and counted by
    // that device alone, apart from its network and from the budget of all networks; once the
    // device's own failures refuse it, its mark counts for nothing and the attempt is judged as
    // one without, so a stolen mark's guesses lock out neither the mark's owner nor anyone else.
    LoginOutcome attempt(const std::string& address, const std::string& device,
                         const std::function<bool()>& check);
    // Forgets old failures.
    void sweep();

  private:
    struct Record {
        int failures = 0;
        double last = 0;
    };
    // Who an attempt is judged as: a network (`everywhere`: within the budget of all networks
    // too), or "device " and a device's id.
    struct Judged {
        std::string who;
        bool everywhere = true;
        LoginVerdict verdict;
    };
    Judged judgeAttempt(const std::string& address, const std::string& device, double now);
    LoginOutcome checkNow(const std::string& address, const std::string& device,
                          const std::function<bool()>& check);
    LoginVerdict judge(const std::string& who, bool everywhere, double now);
    void countFailure(const std::string& who, bool everywhere, double now);
    void forgetOldFailuresEverywhere(double now);
    void forgetOld(double now);

    const platform::Clock& clock_;
    std::mutex mutex_;  // guards what follows
    std::unordered_map<std::string, Record> records_;
    std::deque<double> failuresEverywhere_;  // their times, oldest first
    std::size_t checksInFlight_ = 0;
    // One thread: a check takes much memory on purpose, and checks one at a time keep the count
    // exact. Last, so that it is joined before the rest goes.
    platform::ThreadPool checker_{1};
};

}  // namespace drive
