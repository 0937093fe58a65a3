#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// Small concurrency primitives standing in for a platform's dispatch queues:
// a counting semaphore, a group that tracks running work, and asynchronous submission
// to a shared concurrent pool of threads.
namespace platform {

class Semaphore {
public:
    explicit Semaphore(std::int64_t count);
    void wait();
    void signal();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t count_;
};

// Counts work in flight; wait() returns once every enter() has been matched by a leave().
class Group {
public:
    void enter();
    void leave();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t inFlight_ = 0;
};

// Runs the task on a thread of the shared pool. Tasks may block (on the network, on a
// semaphore, on a group), so the pool grows a thread whenever none is idle; idle threads are
// reused. Every pool thread is joined when the process exits normally.
void async(std::function<void()> task);

}  // namespace platform
