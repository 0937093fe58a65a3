// Sessions kept in a bucket, against a stand-in store that keeps what is put and counts what is
// asked: a token the drive never made costs no read of the store.
#include "drive/s3/bucket_sessions.h"
#include "platform/clock.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

// Objects by path, as a store keeps them: a PUT stores, a GET answers what was stored.
class StandInStore {
  public:
    StandInStore() {
        server_.route("PUT", "/bucket/*", [this](const DriveRequest& request) {
            std::lock_guard lock(mutex_);
            objects_[request.path] = request.body;
            return Reply::empty(200);
        });
        server_.route("GET", "/bucket/*", [this](const DriveRequest& request) {
            std::lock_guard lock(mutex_);
            const auto found = objects_.find(request.path);
            return found == objects_.end()
                       ? Reply::text(404, "<Error><Code>NoSuchKey</Code></Error>")
                       : Reply::text(200, found->second);
        });
    }

    s3::S3Config config() const {
        s3::S3Config config;
        config.endpoint = server_.origin();
        config.bucket = "bucket";
        config.pathStyle = true;
        config.credentials.accessKeyId = "AKID";
        config.credentials.secretAccessKey = "secret";
        return config;
    }
    // Reads of the store so far.
    std::size_t gets() const {
        std::size_t count = 0;
        for (const DriveRequest& request : server_.log().all()) count += request.method == "GET";
        return count;
    }

  private:
    HttpServer server_;
    std::mutex mutex_;
    std::map<std::string, std::string> objects_;
};

TEST(BucketSessions, RefusesTokensTheyNeverMadeWithoutReadingTheStore) {
    StandInStore store;
    drive::BucketSessions sessions(store.config(), platform::systemClock(), "password hash");
    const std::string token = sessions.open();
    ASSERT_TRUE(sessions.valid(token));
    const std::size_t reads = store.gets();
    EXPECT_EQ(reads, 1u);

    std::string altered = token;
    altered[3] = altered[3] == 'A' ? 'B' : 'A';
    for (const std::string& madeUp :
         {altered, std::string("fresh-random-token"), token.substr(0, token.rfind('.')),
          std::string(43, 'x') + "." + std::string(43, 'y')}) {
        EXPECT_FALSE(sessions.valid(madeUp)) << madeUp;
    }
    EXPECT_EQ(store.gets(), reads);
    // Every drive sharing the password honours the token.
    drive::BucketSessions other(store.config(), platform::systemClock(), "password hash");
    EXPECT_TRUE(other.valid(token));
    drive::BucketSessions newPassword(store.config(), platform::systemClock(), "another hash");
    EXPECT_FALSE(newPassword.valid(token));
}

}  // namespace
