#pragma once

#include <atomic>
#include <cstdint>

// The message of the APIError (status 0) that a cancelled transfer ends with.
inline constexpr const char* TRANSFER_CANCELLED = "Cancelled";

// Shared by every transfer of one upload: counts the bytes sent so far and lets the caller stop
// the transfers. Safe to use from any thread.
class TransferControl {
  public:
    // Asks every running transfer to stop; they end with an APIError (status 0) within about a
    // second, and no new transfer starts.
    void cancel() { cancelled_.store(true); }
    bool cancelled() const { return cancelled_.load(); }

    // Bytes of file data sent so far. A transfer that fails takes its bytes back, so a retried
    // part is counted once.
    std::int64_t sent() const { return sent_.load(); }
    void addSent(std::int64_t bytes) { sent_.fetch_add(bytes); }

  private:
    std::atomic<bool> cancelled_{false};
    std::atomic<std::int64_t> sent_{0};
};
