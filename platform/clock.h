#pragma once

namespace platform {

// Time and sleeping, injectable so that retry waits and date-named folders are tested
// without waiting and without guessing the time.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since the Unix epoch.
    virtual double now() const = 0;
    virtual void sleep(double seconds) const = 0;
};

// The real clock: wall time and a real sleep of the calling thread.
const Clock& systemClock();

}  // namespace platform
