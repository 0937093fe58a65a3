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

// Each task stays until the bound is reached, so the tasks overlap: the semaphore must let
// exactly SLOTS of them run together, no more, and no fewer (then the tasks give up waiting
// after a while, so the test fails instead of hanging).
TEST(Dispatch, SemaphoreBoundsWorkInFlight) {
    constexpr int SLOTS = 3;
    platform::Semaphore slots(SLOTS);
    platform::Group group;
    std::mutex mutex;
    std::condition_variable changed;
    int inFlight = 0;
    int most = 0;
    bool full = false;
    for (int i = 0; i < 40; ++i) {
        slots.wait();
        group.enter();
        platform::async([&] {
            {
                std::unique_lock lock(mutex);
                most = std::max(most, ++inFlight);
                if (inFlight == SLOTS) full = true;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(10), [&] { return full; });
                --inFlight;
            }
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
