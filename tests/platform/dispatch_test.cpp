#include "platform/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>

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

TEST(Dispatch, SemaphoreBoundsWorkInFlight) {
    platform::Semaphore slots(3);
    platform::Group group;
    std::atomic<int> inFlight{0};
    std::atomic<int> most{0};
    for (int i = 0; i < 40; ++i) {
        slots.wait();
        group.enter();
        platform::async([&] {
            int now = inFlight.fetch_add(1) + 1;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            inFlight.fetch_sub(1);
            slots.signal();
            group.leave();
        });
    }
    group.wait();
    EXPECT_LE(most.load(), 3);
    EXPECT_GE(most.load(), 1);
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
