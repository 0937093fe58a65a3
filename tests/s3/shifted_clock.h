#pragma once

#include "platform/clock.h"

// The real time moved by a fixed offset: addresses signed in the past, or a sweep seen from
// days ahead, against a store that keeps real time. It never sleeps.
class ShiftedClock : public platform::Clock {
  public:
    explicit ShiftedClock(double offset) : offset_(offset) {}
    double now() const override { return platform::systemClock().now() + offset_; }
    void sleep(double) const override {}

  private:
    double offset_;
};
