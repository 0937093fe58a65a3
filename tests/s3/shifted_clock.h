#pragma once

#include "platform/clock.h"

#include <atomic>

// The real time moved by an offset: addresses signed in the past, a sweep seen from days ahead,
// or a drive that lives through seconds at once, against a store that keeps real time. It never
// sleeps.
class ShiftedClock : public platform::Clock {
  public:
    explicit ShiftedClock(double offset) : offset_(offset) {}
    double now() const override { return platform::systemClock().now() + offset_; }
    void sleep(double) const override {}
    void moveBy(double seconds) { offset_ = offset_ + seconds; }

  private:
    std::atomic<double> offset_;
};
