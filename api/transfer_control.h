#pragma once

#include "platform/clock.h"

#include <atomic>
#include <cstdint>

// The message of the APIError (status 0) that a cancelled transfer ends with.
inline constexpr const char* TRANSFER_CANCELLED = "Cancelled";

// Shared by every transfer of one upload: counts the bytes sent so far and lets the caller stop
// the transfers. Safe to use from any thread.
class TransferControl {
  public:
    TransferControl() = default;
    // A control that follows `parent` a little behind: cancelled once `graceSeconds` of `clock`
    // have passed since it first found `parent` cancelled (or when cancelled itself). For a
    // request whose answer is worth a moment's wait after a cancel, but not as long as a frozen
    // server would make it wait. Its bytes are its own. `parent` and `clock` must outlive it.
    TransferControl(const TransferControl& parent, double graceSeconds,
                    const platform::Clock& clock)
        : parent_(&parent), grace_(graceSeconds), clock_(&clock) {}
    TransferControl(const TransferControl&) = delete;
    TransferControl& operator=(const TransferControl&) = delete;

    // Asks every running transfer to stop; they end with an APIError (status 0) within about a
    // second, and no new transfer starts.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const {
        if (cancelled_.load()) return true;
        if (!parent_ || !parent_->cancelled()) return false;
        // Transfers ask about once a second, so the grace ends within a second of its time.
        const double now = clock_->now();
        double seen = NOT_SEEN;
        if (parentSeenAt_.compare_exchange_strong(seen, now)) seen = now;
        return now - seen >= grace_;
    }

    // Bytes of file data sent so far. A transfer that fails takes its bytes back, so a retried
    // part is counted once.
    std::int64_t sent() const { return sent_.load(); }
    void addSent(std::int64_t bytes) { sent_.fetch_add(bytes); }

  private:
    static constexpr double NOT_SEEN = -1;

    const TransferControl* const parent_ = nullptr;
    const double grace_ = 0;
    const platform::Clock* const clock_ = nullptr;
    // When the parent was first found cancelled, by the clock.
    mutable std::atomic<double> parentSeenAt_{NOT_SEEN};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::int64_t> sent_{0};
};
