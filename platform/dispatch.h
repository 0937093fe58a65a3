#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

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

// Threads for tasks that may block. A task starts at once on an idle thread or on a new one, up
// to `maxThreads`; past that it waits its turn. Idle threads are reused.
class ThreadPool {
public:
    explicit ThreadPool(std::size_t maxThreads = std::numeric_limits<std::size_t>::max());
    // Runs what is queued, then joins.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(std::function<void()> task);
    // Runs every queued task to its end and joins the threads. Safe to call twice.
    void stop();

private:
    void work();

    const std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// Runs the task on a thread of the shared pool. Tasks may block (on the network, on a
// semaphore, on a group), so the pool grows a thread whenever none is idle; idle threads are
// reused. Every pool thread is joined when the process exits normally.
void async(std::function<void()> task);

// Runs work(0) … work(count - 1), at most `atOnce` at a time, on the calling thread and the
// shared pool's; rethrows the first failure once all have ended.
void forEachAtOnce(std::size_t count, std::size_t atOnce,
                   const std::function<void(std::size_t)>& work);

// Runs the tasks side by side, one on the calling thread; rethrows the first failure once all
// have ended.
void allAtOnce(const std::vector<std::function<void()>>& tasks);

}  // namespace platform
