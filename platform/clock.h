#pragma once

namespace platform {

// Told when a clock jumps, so that a thread waiting for a time on that clock looks again.
class ClockListener {
  public:
    // On the thread that moved the clock; must not move it again.
    virtual void clockMoved() = 0;

  protected:
    ~ClockListener() = default;
};

// Time and sleeping, injectable so that retry waits and date-named folders are tested
// without waiting and without guessing the time.
class Clock {
  public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch.
    virtual double now() const = 0;
    virtual void sleep(double seconds) const = 0;
    // From listen() until unlisten() returns, `listener` is told of every jump of this clock: a
    // test's clock moved on. Time passing is no jump, so the real clock tells nothing, and a
    // waiter on it waits for the real time to come.
    virtual void listen(ClockListener&) const {}
    virtual void unlisten(ClockListener&) const {}
};

// The real clock: wall time and a real sleep of the calling thread.
const Clock& systemClock();

}  // namespace platform
