#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// The one-line progress display of `vezo upload`: pure formatting, so that every case is tested
// without a terminal or a clock.
namespace cli {

// "512 B", "1.0 KiB", "12.5 MiB", "3.2 GiB": binary units, one decimal above bytes.
std::string formatBytes(std::int64_t bytes);

// A time left, rounded up to the second: "7s", "3m 05s", "2h 07m".
std::string formatDuration(double seconds);

struct ProgressSnapshot {
    std::int64_t filesDone = 0;
    std::int64_t filesTotal = 0;
    std::int64_t bytesSent = 0;
    std::int64_t bytesTotal = 0;
    // Bytes per second; none while it cannot be estimated yet.
    std::optional<double> rate;
};

// "  31%  3/10 files  12.5 MiB of 40.0 MiB  4.2 MiB/s  7s left": the bytes sent in whole
// percents (the files, when there are no bytes), files, bytes, rate and time left. The rate and
// the time left are left out while the rate is unknown or zero.
std::string progressLine(const ProgressSnapshot& snapshot);

// Cuts the line so that it fits a terminal of the given width without wrapping (a wrapped line
// cannot be redrawn in place). A width of 0 means unknown: the line is kept whole.
std::string fitToWidth(const std::string& line, std::size_t columns);

// The highest count reported so far, from any thread.
class HighWaterMark {
  public:
    void raise(std::int64_t value) {
        std::int64_t seen = value_.load();
        while (seen < value && !value_.compare_exchange_weak(seen, value)) {
        }
    }
    std::int64_t load() const { return value_.load(); }

  private:
    std::atomic<std::int64_t> value_{0};
};

// Estimates the sending rate over a sliding window of recent samples. Times are seconds on any
// monotonic scale; bytes are the running total sent.
class RateMeter {
  public:
    explicit RateMeter(double window = 5.0, double minimumSpan = 1.0)
        : window_(window), minimumSpan_(minimumSpan) {}

    void add(double time, std::int64_t bytesSent);
    // None until the samples span at least the minimum span.
    std::optional<double> rate() const;

  private:
    struct Sample {
        double time;
        std::int64_t bytes;
    };
    double window_;
    double minimumSpan_;
    std::deque<Sample> samples_;
};

}  // namespace cli
