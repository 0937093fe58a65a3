#pragma once

#include "platform/clock.h"

#include <map>
#include <mutex>
#include <string>

// Sign-in throttling per client address. Wrong passwords are first slowed, then refused for a
// while; the refusal ends on its own, and attempts made while refused do not prolong it, so the
// right password always works again later.
namespace drive {

// Failures after which each attempt waits first, and after which attempts are refused.
inline constexpr int SLOW_AFTER_FAILURES = 5;
inline constexpr int REFUSE_AFTER_FAILURES = 10;
// Failures are forgotten this long after the last one; the same span is the refusal.
inline constexpr double FORGET_FAILURES_SECONDS = 15 * 60.0;
inline constexpr double SLOW_STEP_SECONDS = 1.0;

struct LoginVerdict {
    bool refused = false;
    // Refused: seconds until attempts are allowed again. Allowed: seconds to wait before the
    // password is checked.
    double seconds = 0;

    bool operator==(const LoginVerdict&) const = default;
};

// The decision for an attempt, from the failures so far and the time since the last of them.
LoginVerdict judgeLogin(int failures, double secondsSinceLastFailure);

// "Too many wrong passwords. Try again in 15 minutes." and the like.
std::string refusalMessage(double seconds);

class LoginThrottle {
  public:
    explicit LoginThrottle(const platform::Clock& clock);

    // Judges an attempt from the address. An allowed attempt counts as a failure at once, so
    // attempts made in parallel cannot slip past the count; succeeded() takes it back.
    LoginVerdict begin(const std::string& address);
    void succeeded(const std::string& address);
    // Forgets addresses whose failures are old.
    void sweep();

  private:
    struct Record {
        int failures = 0;
        double last = 0;
    };

    const platform::Clock& clock_;
    std::mutex mutex_;
    std::map<std::string, Record> records_;
};

}  // namespace drive
