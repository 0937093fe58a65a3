#pragma once

#include "platform/clock.h"

#include <atomic>
#include <mutex>
#include <vector>

// A clock standing still at a chosen time, until a test moves it, that records the sleeps it is
// asked for instead of spending them. Safe from any thread: retried parts sleep on several at
// once.
class RecordingClock : public platform::Clock {
  public:
    explicit RecordingClock(double now = 0) : now_(now) {}

    double now() const override { return now_.load(); }
    void advance(double seconds) { now_.store(now_.load() + seconds); }
    void sleep(double seconds) const override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
    }
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

  private:
    std::atomic<double> now_;
    mutable std::mutex mutex_;
    mutable std::vector<double> sleeps_;
};
