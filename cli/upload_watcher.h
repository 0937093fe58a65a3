#pragma once

#include "api/transfer_control.h"
#include "cli/progress_line.h"

#include <atomic>
#include <cstdint>
#include <ostream>
#include <thread>

namespace cli {

// Watches one upload from a thread of its own: turns Ctrl-C into TransferControl::cancel(), and,
// when asked to, redraws the progress line on the terminal a few times per second. The upload's
// progress callback only bumps filesDone, so it never waits on the terminal.
class UploadWatcher {
  public:
    struct Totals {
        std::int64_t files = 0;
        std::int64_t bytes = 0;
    };

    UploadWatcher(TransferControl& control, Totals totals, bool drawProgress, std::ostream& err);
    // Stops and joins the thread, and clears the progress line.
    ~UploadWatcher();
    UploadWatcher(const UploadWatcher&) = delete;
    UploadWatcher& operator=(const UploadWatcher&) = delete;

    // Safe from any thread. Reports may arrive out of order; the count shown never goes back.
    void fileDone(std::int64_t done) { filesDone_.raise(done); }

  private:
    void watch();

    TransferControl& control_;
    Totals totals_;
    bool drawProgress_;
    std::ostream& err_;
    HighWaterMark filesDone_;
    int stopFds_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};  // also seen within a tick should the pipe be missing
    bool drawn_ = false;
    std::thread thread_;
};

}  // namespace cli
