// How many calls to the store each of the drive's requests costs, and whether they go over warm
// connections: counted through the client's observer, on the throwaway Ceph cluster.
#include "drive/s3/s3_storage.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

namespace {

using plain_http::send;

// The calls the storage made since the last take(), by operation, and the connections opened.
// Calls of the operation named by holdBack() wait, once answered, until let go.
class CallCount {
  public:
    s3::StoreCallObserver observer() {
        return [this](const s3::StoreCall& call) {
            std::unique_lock lock(mutex_);
            ++calls_[call.operation];
            connections_ += call.newConnections;
            if (held_ == call.operation) {
                // Bounded, so that a drive that waits for the call fails the test, not hangs it.
                const bool let = changed_.wait_for(lock, std::chrono::seconds(60),
                                                   [&] { return held_.empty(); });
                if (!let) timedOut_ = true;
            }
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
    void holdBack(const std::string& operation) {
        std::lock_guard lock(mutex_);
        held_ = operation;
    }
    // Lets the held calls go; whether none waited in vain.
    bool letGo() {
        std::lock_guard lock(mutex_);
        held_.clear();
        changed_.notify_all();
        return !timedOut_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> calls_;
    long connections_ = 0;
    std::string held_;
    bool timedOut_ = false;
};

using Calls = std::map<std::string, int>;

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
        // The check opens the connections that the requests then find warm.
        storage_->checkBucket();
        count_.take();
    }

    CallCount count_;
    std::unique_ptr<drive::S3Storage> storage_;
    std::string prefix_;
};

TEST_F(S3StoreCallsTest, TheDrivesPartsShareWarmConnections) {
    // The names' listing and claim go through clients of their own, over the connections the
    // bucket check opened.
    for (const char* name : {"a.bin", "b.bin"}) {
        storage_->startUpload({prefix_ + name, "application/octet-stream"}, 1, "run", "s");
        EXPECT_EQ(count_.connections(), 0) << name;
        count_.take();
    }
}

TEST_F(S3StoreCallsTest, EachRequestCostsTheCallsItMust) {
    // A start lists the folder while claiming the name, then confirms the claim while opening
    // the upload: four calls in two round trips.
    const Calls start = {{"CreateMultipartUpload", 1},
                         {"ListObjectVersions", 1},
                         {"ListObjectsV2", 1},
                         {"PutObject", 1}};
    const auto upload =
        storage_->startUpload({prefix_ + "big.bin", "application/octet-stream"}, 1, "run", "s");
    EXPECT_EQ(count_.take(), start);

    // The completion answers from the store's own answer: the head of the object and the end of
    // its name's claim follow, and a lookup waits for them, asking nothing more.
    const auto reply = send("PUT", upload.urls.at(0), "part");
    count_.holdBack("HeadObject");
    const auto object =
        storage_->completeUpload(upload.id, upload.key, {{1, reply.header("etag")}});
    EXPECT_EQ(object.key, prefix_ + "big.bin");
    // Its link serves the object already, made of what the completion answered.
    EXPECT_EQ(send("GET", storage_->link(object, false, 1)).body, "part");
    EXPECT_TRUE(count_.letGo());
    const auto found = storage_->find(upload.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size, 4);
    EXPECT_EQ(found->id, object.id);
    EXPECT_EQ(found->contentType, "application/octet-stream");
    EXPECT_FALSE(found->etag.empty());
    EXPECT_EQ(count_.take(),
              (Calls{{"CompleteMultipartUpload", 1}, {"DeleteObject", 1}, {"HeadObject", 1}}));

    // A second start in the folder: its name is not held any more, and costs as much.
    storage_->startUpload({prefix_ + "other.bin", "application/octet-stream"}, 1, "run", "s");
    EXPECT_EQ(count_.take(), start);

    // A name another drive stored is found taken, given up and a numbered one claimed in turn:
    // two round trips more, and one to read the other drive's claim, once.
    drive::S3Storage other(ceph_env::config(), platform::systemClock());
    const auto stored = other.signPut(prefix_ + "taken.bin", "application/octet-stream");
    ASSERT_EQ(send("PUT", stored.url, "stored", {"Content-Type: application/octet-stream"}).status,
              200);
    const auto numbered =
        storage_->startUpload({prefix_ + "taken.bin", "application/octet-stream"}, 1, "", "s");
    EXPECT_EQ(numbered.key, prefix_ + "taken (2).bin");
    EXPECT_EQ(count_.take(), (Calls{{"CreateMultipartUpload", 1},
                                    {"GetObject", 1},
                                    {"ListObjectVersions", 2},
                                    {"ListObjectsV2", 1},
                                    {"PutObject", 2}}));

    // Another drive's live claims in the folder are read once each, all at once, and then
    // remembered.
    for (const char* name : {"o1.bin", "o2.bin", "o3.bin"}) {
        other.startUpload({prefix_ + name, "application/octet-stream"}, 1);
    }
    for (const char* name : {"n1.bin", "n2.bin"}) {
        storage_->startUpload({prefix_ + name, "application/octet-stream"}, 1, "run", "s");
        Calls expected = start;
        if (name == std::string("n1.bin")) expected["GetObject"] = 3;
        EXPECT_EQ(count_.take(), expected) << name;
    }

    // Ten small files: one listing and one claim for all, then one listing for all their links.
    std::vector<drive::Storage::WantedPut> files;
    for (int i = 0; i < 10; ++i) {
        files.push_back({prefix_ + "small-" + std::to_string(i) + ".txt", "text/plain"});
    }
    const auto puts = storage_->signPuts(files, "run", "s");
    EXPECT_EQ(count_.take(),
              (Calls{{"ListObjectVersions", 1}, {"ListObjectsV2", 1}, {"PutObject", 1}}));
    for (const auto& put : puts) {
        ASSERT_EQ(send("PUT", put.url, "x", {"Content-Type: text/plain"}).status, 200);
    }
    for (const auto& put : puts) ASSERT_TRUE(storage_->find(put.key));
    EXPECT_EQ(count_.take(), (Calls{{"ListObjectVersions", 1}}));
}

}  // namespace
