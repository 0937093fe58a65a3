// How many calls to the store each of the drive's requests costs, and whether they go over warm
// connections: counted through the client's observer, on the throwaway Ceph cluster.
#include "drive/s3/s3_storage.h"
#include "tests/s3/ceph_env.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <random>

namespace {

// The calls the storage made since the last take(), by operation, and the connections opened.
class CallCount {
  public:
    s3::StoreCallObserver observer() {
        return [this](const s3::StoreCall& call) {
            std::lock_guard lock(mutex_);
            ++calls_[call.operation];
            connections_ += call.newConnections;
        };
    }
    std::map<std::string, int> take() {
        std::lock_guard lock(mutex_);
        connections_ = 0;
        return std::exchange(calls_, {});
    }
    long connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, int> calls_;
    long connections_ = 0;
};

class S3StoreCallsTest : public testing::Test {
  protected:
    void SetUp() override {
        s3::S3Config config = ceph_env::config();
        config.observer = count_.observer();
        storage_ = std::make_unique<drive::S3Storage>(config, platform::systemClock());
        std::random_device random;
        prefix_ = std::string("c/") +
                  testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                  std::to_string(random()) + "/";
        // A first call opens the connection that the others then find warm.
        storage_->checkBucket();
        count_.take();
    }

    CallCount count_;
    std::unique_ptr<drive::S3Storage> storage_;
    std::string prefix_;
};

TEST_F(S3StoreCallsTest, TheDrivesPartsShareWarmConnections) {
    // The names' listing and claim go through clients of their own, over the connection the
    // bucket check opened; one start after another opens none either.
    for (const char* name : {"a.bin", "b.bin"}) {
        storage_->startUpload({prefix_ + name, "application/octet-stream"}, 1, "run", "s");
        EXPECT_EQ(count_.connections(), 0) << name;
        count_.take();
    }
}

}  // namespace
