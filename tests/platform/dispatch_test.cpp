#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

TEST(Dispatch, GroupWaitsForEveryTask) {
    platform::Group group;
    std::atomic<int> finished{0};
    for (int i = 0; i < 50; ++i) {
        group.enter();
        platform::async([&] {
            finished.fetch_add(1);
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(finished.load(), 50);
}

// Each task stays in flight until the submission SLOTS after its own asks for a slot, which
// with every slot taken must wait for one of them to end. So the bound is reached, and a
// semaphore that let the next submission through at once would most likely show one task too
// many. A semaphore that let fewer through would keep the tasks waiting: they give up at a
// deadline, so that the test fails instead of hanging.
TEST(Dispatch, SemaphoreBoundsWorkInFlight) {
    constexpr int SLOTS = 3;
    constexpr int TASKS = 40;
    platform::Semaphore slots(SLOTS);
    platform::Group group;
    std::mutex mutex;
    std::condition_variable asked;
    int asking = 0;                 // submissions that have asked for a slot
    std::atomic<int> admitted = 0;  // tasks past the semaphore and not yet done
    int most = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (int i = 0; i < TASKS; ++i) {
        {
            std::lock_guard lock(mutex);
            ++asking;
        }
        asked.notify_all();
        slots.wait();
        // At once, before a task that was let go on asking can end.
        most = std::max(most, admitted.fetch_add(1) + 1);
        group.enter();
        platform::async([&, i] {
            {
                std::unique_lock lock(mutex);
                asked.wait_until(lock, deadline,
                                 [&] { return asking >= std::min(i + SLOTS + 1, TASKS); });
            }
            admitted.fetch_sub(1);
            slots.signal();
            group.leave();
        });
    }
    group.wait();
    EXPECT_EQ(most, SLOTS);
}

// Tasks that block on each other must not deadlock the pool: the outer tasks wait for inner
// ones submitted later.
TEST(Dispatch, NestedBlockingTasksDoNotStarve) {
    platform::Group outer;
    std::atomic<int> innerDone{0};
    for (int i = 0; i < 8; ++i) {
        outer.enter();
        platform::async([&] {
            platform::Group inner;
            for (int j = 0; j < 4; ++j) {
                inner.enter();
                platform::async([&] {
                    innerDone.fetch_add(1);
                    inner.leave();
                });
            }
            inner.wait();
            outer.leave();
        });
    }
    outer.wait();
    EXPECT_EQ(innerDone.load(), 32);
}

}  // namespace
