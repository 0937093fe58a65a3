// Two drives serving one bucket of the throwaway Ceph cluster, as behind a load balancer without
// sticky sessions: sessions, names and links hold across them.
#include "api/session.h"
#include "api/sign_in.h"
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "drive/s3/bucket_sessions.h"
#include "drive/s3/s3_storage.h"
#include "main/settings.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"
#include "tests/s3/shifted_clock.h"
#include "tests/support/drop_upload.h"
#include "tests/support/temp_dir.h"
#include "upload/collect.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <latch>
#include <random>
#include <set>
#include <thread>

namespace {

using nlohmann::json;
using plain_http::send;

constexpr const char* PASSWORD = "two drives password";

std::string escaped(const std::string& text) {
    char* out = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
    std::string value(out);
    curl_free(out);
    return value;
}

class TwoDrives : public testing::Test {
  protected:
    void SetUp() override {
        s3_ = ceph_env::config();
        const std::string hash = drive::sharedPasswordHash(s3_, PASSWORD, drive::HashCost::Minimal);
        for (const char* name : {"a", "b"}) {
            drive::DriveConfig config;
            config.host = "127.0.0.1";
            config.port = 0;
            config.dataDir = data_.path() / name;
            config.passwordHash = hash;
            config.clock = &clock_;
            config.storage = [this](const platform::Clock& clock) {
                return std::make_unique<drive::S3Storage>(s3_, clock);
            };
            config.sessions = [this](const platform::Clock& clock, const std::string& kept) {
                return std::make_unique<drive::BucketSessions>(s3_, clock, kept);
            };
            drives_.push_back(std::make_unique<drive::DriveServer>(std::move(config)));
            drives_.back()->start();
        }
        std::random_device random;
        prefix_ = "two/" + std::to_string(random()) + "/";
    }

    std::string url(int drive, const std::string& path) const {
        return drives_.at(static_cast<std::size_t>(drive))->publicUrl() + path;
    }

    // Signs in through the drive; returns the Cookie header of the session.
    std::string signIn(int drive) {
        const auto reply =
            send("POST", url(drive, "api/login"), json{{"password", PASSWORD}}.dump(),
                 {"Content-Type: application/json"});
        EXPECT_EQ(reply.status, 200) << reply.body;
        const std::string cookie = reply.header("set-cookie");
        return "Cookie: " + cookie.substr(0, cookie.find(';'));
    }

    plain_http::Reply post(int drive, const std::string& path, const json& body,
                           const std::string& cookie) {
        return send("POST", url(drive, path), body.dump(),
                    {"Content-Type: application/json", cookie});
    }

    // The bytes behind the link the drive makes for the key.
    std::string fetchThrough(int drive, const std::string& key, const std::string& cookie) {
        const auto link =
            send("GET", url(drive, "api/link?days=1&key=" + escaped(key)), "", {cookie});
        EXPECT_EQ(link.status, 200) << link.body;
        if (link.status != 200) return "";
        return send("GET", json::parse(link.body).at("url").get<std::string>()).body;
    }

    TempDir data_;
    ShiftedClock clock_{0};
    s3::S3Config s3_;
    std::vector<std::unique_ptr<drive::DriveServer>> drives_;
    std::string prefix_;
};

TEST_F(TwoDrives, ASessionFromOneUploadsThroughTheOtherAndEndsOnBoth) {
    // Signed in through the first drive with the program's own session; its cookie jar sends the
    // cookie to the second drive on the same host.
    fixSettings(url(0, "").c_str());
    API::Session session(API::SessionOptions{data_.path() / "cookies.txt", 60});
    API::SessionScope scope(session);
    API::signIn(PASSWORD);

    const std::filesystem::path folder = data_.path() / "Trip";
    e2e::writeFile(folder / "a.txt", "hello");
    e2e::writeFile(folder / "day 2/b.txt", "second day");
    fixSettings(url(1, "").c_str());
    const Uploader::Collected drop = Uploader::collect({folder});
    const std::vector<Recent> links = e2e::uploadEach(drop.items, prefix_);
    ASSERT_EQ(links.size(), 2u);

    const std::string cookie = signIn(0);
    const auto expected = e2e::expectedBytes(drop.items, prefix_);
    for (const auto& [key, bytes] : expected) EXPECT_EQ(fetchThrough(0, key, cookie), bytes);

    // The first drive found the session valid moments ago and may trust it a few seconds more.
    EXPECT_EQ(post(1, "api/logout", json::object(), cookie).status, 200);
    const auto expectSignedOut = [&](int drive) {
        SCOPED_TRACE(drive);
        EXPECT_EQ(send("GET", url(drive, "api/me"), "", {cookie}).body, R"({"authed":false})");
        EXPECT_EQ(post(drive, "api/upload-urls", {{"files", json::array()}}, cookie).status, 401);
    };
    expectSignedOut(1);
    clock_.moveBy(drive::BucketSessions::TRUST_SECONDS);
    for (int drive : {0, 1}) expectSignedOut(drive);
}

TEST_F(TwoDrives, ASignOutIsRefusedAtOnceByTheDriveItWentThrough) {
    const std::string cookie = signIn(0);
    EXPECT_EQ(send("GET", url(0, "api/me"), "", {cookie}).body, R"({"authed":true})");
    EXPECT_EQ(post(0, "api/logout", json::object(), cookie).status, 200);
    EXPECT_EQ(send("GET", url(0, "api/me"), "", {cookie}).body, R"({"authed":false})");
}

TEST_F(TwoDrives, SameNameUploadedThroughBothAtOnceGetsDistinctKeys) {
    const std::string cookie = signIn(1);
    constexpr int UPLOADS = 20;
    std::vector<std::string> keys(UPLOADS);
    std::vector<std::thread> uploads;
    for (int i = 0; i < UPLOADS; ++i) {
        uploads.emplace_back([&, i] {
            const json files = {{"prefix", prefix_},
                                {"files", {{{"name", "same.txt"}, {"contentType", "text/plain"}}}}};
            const auto reply = post(i % 2, "api/upload-urls", files, cookie);
            ASSERT_EQ(reply.status, 200) << reply.body;
            const json file = json::parse(reply.body).at("files").at(0);
            keys[static_cast<std::size_t>(i)] = file.at("key").get<std::string>();
            const auto put = send("PUT", file.at("url").get<std::string>(), std::to_string(i),
                                  {"Content-Type: text/plain"});
            EXPECT_EQ(put.status, 200) << put.body;
        });
    }
    for (auto& upload : uploads) upload.join();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    for (int i = 0; i < UPLOADS; ++i) {
        EXPECT_EQ(fetchThrough(i % 2, keys[static_cast<std::size_t>(i)], cookie),
                  std::to_string(i));
    }
}

TEST_F(TwoDrives, StoreTypesThatMightRunOnTheStoresAddressAsDownloads) {
    const std::string cookie = signIn(0);
    for (const char* type :
         {"unknown/unknown", "application/unknown", "*/*", "text/html", "image/svg+xml"}) {
        SCOPED_TRACE(type);
        const json files = {{"prefix", prefix_},
                            {"files", {{{"name", "page.bin"}, {"contentType", type}}}}};
        const auto signedPut = post(0, "api/upload-urls", files, cookie);
        ASSERT_EQ(signedPut.status, 200) << signedPut.body;
        const json file = json::parse(signedPut.body).at("files").at(0);
        EXPECT_EQ(file.at("contentType"), "application/octet-stream");
        ASSERT_EQ(send("PUT", file.at("url").get<std::string>(), "<script>alert(1)</script>",
                       {"Content-Type: application/octet-stream"})
                      .status,
                  200);
        const auto link =
            send("GET", url(1, "api/link?days=1&key=" + escaped(file.at("key").get<std::string>())),
                 "", {cookie});
        ASSERT_EQ(link.status, 200) << link.body;
        const auto served = send("GET", json::parse(link.body).at("url").get<std::string>());
        EXPECT_EQ(served.header("content-type"), "application/octet-stream");
    }
}

TEST_F(TwoDrives, StoppingSharingOnOneWhileTheOtherLooksTheFileUpLosesNoVersion) {
    const std::string cookie = signIn(0);
    // Each round a file the second drive has never seen, so that its lookup reads the file's
    // versions while the first drive copies the file and deletes the versions before the copy.
    constexpr int ROUNDS = 8;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(round);
        const std::string bytes = "round " + std::to_string(round);
        const json files = {{"prefix", prefix_},
                            {"files", {{{"name", "shared.txt"}, {"contentType", "text/plain"}}}}};
        const auto signedPut = post(0, "api/upload-urls", files, cookie);
        ASSERT_EQ(signedPut.status, 200) << signedPut.body;
        const json file = json::parse(signedPut.body).at("files").at(0);
        const std::string key = file.at("key").get<std::string>();
        ASSERT_EQ(
            send("PUT", file.at("url").get<std::string>(), bytes, {"Content-Type: text/plain"})
                .status,
            200);
        const auto before =
            send("GET", url(0, "api/link?days=1&key=" + escaped(key)), "", {cookie});
        ASSERT_EQ(before.status, 200);

        std::latch start(2);
        plain_http::Reply stopped;
        plain_http::Reply lookedUp;
        std::thread stopping([&] {
            start.arrive_and_wait();
            stopped = post(0, "api/unshare", {{"key", key}}, cookie);
        });
        std::thread looking([&] {
            start.arrive_and_wait();
            lookedUp = send("GET", url(1, "api/link?days=1&key=" + escaped(key)), "", {cookie});
        });
        stopping.join();
        looking.join();
        EXPECT_EQ(stopped.status, 200) << stopped.body;
        EXPECT_EQ(lookedUp.status, 200) << lookedUp.body;

        // The file is whole: through the drive that stopped its sharing at once, and through
        // both once the other no longer trusts what it learnt of the file a minute ago.
        EXPECT_EQ(fetchThrough(0, key, cookie), bytes);
        clock_.moveBy(61);
        for (int drive : {0, 1}) EXPECT_EQ(fetchThrough(drive, key, cookie), bytes) << drive;
        // And the links made before the stop end.
        EXPECT_NE(send("GET", json::parse(before.body).at("url").get<std::string>()).status, 200);
    }
}

}  // namespace
