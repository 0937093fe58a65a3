/*
 * Runs blocking tasks on threads that are added when too few are idle, and builds parallel loops
 * on top. async() feeds one process-wide pool; forEachAtOnce() lets the caller and its helpers
 * there draw indices from a shared atomic counter, then waits on a Group for the helpers. The
 * waiting classes test their state under a mutex, so a signal that comes before the wait is not
 * lost.
 */
#include "platform/dispatch.h"

#include <algorithm>
#include <atomic>
#include <exception>

namespace platform {

Semaphore::Semaphore(std::int64_t count) : count_(count) {}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

void Semaphore::signal() {
    {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    changed_.notify_one();
}

void Group::enter() {
    std::lock_guard lock(mutex_);
    ++inFlight_;
}

void Group::leave() {
    std::lock_guard lock(mutex_);
    // Notified under the lock because a waiter may destroy the Group as soon as wait() returns, as
    // forEachAtOnce() does.
    if (--inFlight_ == 0) changed_.notify_all();
}

void Group::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return inFlight_ == 0; });
}

ThreadPool::ThreadPool(std::size_t maxThreads) : maxThreads_(maxThreads < 1 ? 1 : maxThreads) {}

ThreadPool::~ThreadPool() { stop(); }

void ThreadPool::submit(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // idle_ still counts threads that were notified but have not woken. With one idle thread and
    // one task already queued for it, a second task sees 1 >= 2 fail and gets a new thread.
    if (idle_ >= tasks_.size() || threads_.size() >= maxThreads_) {
        ready_.notify_one();
    } else {
        threads_.emplace_back([this] { work(); });
    }
}

void ThreadPool::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        --idle_;
        // An empty queue here means stopping_ is set, so threads leave only once the queue is
        // drained.
        if (tasks_.empty()) return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        // Runs unlocked so that the task can itself submit. An exception leaving it would
        // terminate the process.
        task();
        lock.lock();
    }
}

namespace {

// The shared pool never makes a task wait for a free thread: tasks here block on each other
// (a run waits for its files, a file for its parts), so a bounded pool could deadlock.
ThreadPool& pool() {
    static ThreadPool shared;
    return shared;
}

}  // namespace

void async(std::function<void()> task) { pool().submit(std::move(task)); }

void forEachAtOnce(std::size_t count, std::size_t atOnce,
                   const std::function<void(std::size_t)>& work) {
    std::atomic<std::size_t> next = 0;
    std::exception_ptr failure;
    std::mutex failureMutex;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    Group helpers;
    // Counts from 1 because the caller works too: 10 items, 4 at once, start 3 helpers.
    for (std::size_t n = 1; n < std::min(count, atOnce); ++n) {
        helpers.enter();
        async([&] {
            worker();
            helpers.leave();
        });
    }
    worker();
    // The helpers use this frame's locals by reference, so it must outlive them; after this,
    // `failure` can be read without its mutex.
    helpers.wait();
    if (failure) std::rethrow_exception(failure);
}

void allAtOnce(const std::vector<std::function<void()>>& tasks) {
    forEachAtOnce(tasks.size(), tasks.size(), [&](std::size_t i) { tasks[i](); });
}

}  // namespace platform
