// The program's upload engine, unchanged, against vezo-drive keeping its objects in a bucket of
// the throwaway Ceph cluster: a dropped folder with nested files and a file sent in several
// 8 MiB parts, then every link (a presigned download from the store) fetched and compared byte
// for byte.
#include "api/api_error.h"
#include "api/session.h"
#include "api/share_link.h"
#include "api/sign_in.h"
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "drive/s3/s3_storage.h"
#include "main/settings.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"
#include "tests/support/drop_upload.h"
#include "tests/support/holding_relay.h"
#include "tests/support/temp_dir.h"
#include "upload/collect.h"
#include "upload/run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

namespace {

namespace fs = std::filesystem;

constexpr const char* PASSWORD = "s3 test password";

using e2e::writeFile;

// Bytes that differ all along, so a part joined in the wrong place shows.
std::string noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::minstd_rand random(seed);
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

class S3EndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        s3_ = ceph_env::config();
        if (throughRelay_) {
            relay_.setUpstream(std::stoi(s3_.endpoint.substr(s3_.endpoint.rfind(':') + 1)));
            s3_.endpoint = "http://127.0.0.1:" + std::to_string(relay_.port());
        }
        drive::DriveConfig config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.dataDir = data_.path() / "drive";
        config.passwordHash = drive::hashPassword(PASSWORD, drive::HashCost::Minimal);
        config.storage = [this](const platform::Clock& clock) {
            return std::make_unique<drive::S3Storage>(s3_, clock);
        };
        server_ = std::make_unique<drive::DriveServer>(std::move(config));
        server_->start();
        fixSettings(server_->publicUrl().c_str());
        session_ =
            std::make_unique<API::Session>(API::SessionOptions{data_.path() / "cookies.txt", 60});
        scope_ = std::make_unique<API::SessionScope>(*session_);
    }

    void TearDown() override {
        scope_.reset();
        session_.reset();
        server_.reset();
    }

    // Every request to the store, the drive's and its clients', through the relay.
    bool throughRelay_ = false;
    HoldingRelay relay_;
    TempDir data_;
    s3::S3Config s3_;
    std::unique_ptr<drive::DriveServer> server_;
    std::unique_ptr<API::Session> session_;
    std::unique_ptr<API::SessionScope> scope_;
};

TEST_F(S3EndToEnd, UploadsAFolderAndALargeFileAndEveryLinkServesTheSameBytes) {
    API::signIn(PASSWORD);

    const fs::path folder = data_.path() / "Trip";
    const std::map<std::string, std::string> small = {
        {"a.txt", "hello"},
        {"empty.txt", ""},
        {"day 2/b ü.png", noise(3000, 1)},
        {"day 2/deep/c (2).txt", "taken-looking name"},
    };
    for (const auto& [name, bytes] : small) writeFile(folder / name, bytes);
    // Three full 8 MiB parts and a short last one.
    const fs::path large = data_.path() / "film.mov";
    writeFile(large, noise(static_cast<std::size_t>(MULTIPART_MIN) + 4321, 2));

    const Uploader::Collected drop = Uploader::collect({folder, large});
    ASSERT_EQ(drop.items.size(), small.size() + 1);
    ASSERT_TRUE(drop.folderName);
    std::random_device random;
    const std::string into =
        DROP_PREFIX + "e2e-" + std::to_string(random()) + "/" + *drop.folderName + "/";

    const std::vector<Recent> links = e2e::uploadEach(drop.items, into);
    ASSERT_EQ(links.size(), drop.items.size());
    const std::map<std::string, std::string> expected = e2e::expectedBytes(drop.items, into);
    for (const Recent& link : links) {
        ASSERT_TRUE(expected.contains(link.name)) << link.name;
        EXPECT_EQ(link.url.rfind(s3_.endpoint + "/", 0), 0u) << "not served by the store";
        const auto answer = plain_http::send("GET", link.url);
        EXPECT_EQ(answer.status, 200) << link.name;
        EXPECT_TRUE(answer.body == expected.at(link.name)) << link.name << " differs";
        EXPECT_EQ(answer.header("content-disposition").rfind("inline; filename=", 0), 0u);
    }
    const s3::S3Client store(s3_);
    EXPECT_TRUE(store.listPendingUploads(into).uploads.empty());
    // The web page may send its uploads to the store, and only there besides the drive.
    EXPECT_THAT(plain_http::send("GET", server_->publicUrl()).header("content-security-policy"),
                testing::HasSubstr("; connect-src 'self' " + s3_.endpoint + ";"));

    e2e::expectNothingReplacedByAnotherUpload(
        drop.items, into, links, expected,
        [](const std::string& url) { return plain_http::send("GET", url).body; });
}

// Bodies damaged on their way to the store: it checks each one's Content-MD5 and refuses them, the
// program sends them again, and a file never whole is not stored.
class S3DamagedBodies : public S3EndToEnd {
  protected:
    S3DamagedBodies() { throughRelay_ = true; }
};

TEST_F(S3DamagedBodies, AreRefusedByTheStoreSentAgainAndNeverStoredDamaged) {
    API::signIn(PASSWORD);
    const fs::path small = data_.path() / "a.txt";
    const fs::path large = data_.path() / "film.mov";
    writeFile(small, noise(5000, 3));
    writeFile(large, noise(static_cast<std::size_t>(MULTIPART_MIN) + 4321, 4));
    std::random_device random;
    const std::string into = DROP_PREFIX + "damaged-" + std::to_string(random()) + "/";
    const std::vector<Item> items = {{small, "a.txt"}, {large, "film.mov"}};
    relay_.damage("/a.txt?", 1);
    relay_.damage("partNumber=2&", 1);
    const std::vector<Recent> links = e2e::uploadEach(items, into);
    EXPECT_EQ(relay_.damaged(), 2u);
    const std::map<std::string, std::string> expected = e2e::expectedBytes(items, into);
    for (const Recent& link : links) {
        EXPECT_TRUE(plain_http::send("GET", link.url).body == expected.at(link.name)) << link.name;
    }

    const fs::path never = data_.path() / "b.txt";
    writeFile(never, "never whole");
    relay_.damage("/b.txt?", 100);
    try {
        Uploader::run({{never, "b.txt"}}, into, {});
        ADD_FAILURE() << "stored";
    } catch (const APIError& error) {
        EXPECT_THAT(error.message, testing::HasSubstr("b.txt: R2 received other bytes"));
    }
    EXPECT_EQ(relay_.damaged(), 2u + PART_RETRIES);
    EXPECT_FALSE(s3::S3Client(ceph_env::config()).headObject(into + "b.txt"));
}

TEST_F(S3EndToEnd, ServesTextWithItsCharacterSetWhenItIsUtf8) {
    API::signIn(PASSWORD);
    std::random_device random;
    e2e::expectTextServedWithItsCharset(
        data_.path() / "texts", DROP_PREFIX + "texts-" + std::to_string(random()) + "/",
        [](const std::string& url) { return plain_http::send("GET", url).header("content-type"); });
}

// The version a presigned download names.
std::string versionOf(const std::string& url) {
    const auto start = url.find("versionId=");
    if (start == std::string::npos) return "";
    return url.substr(start, url.find('&', start) - start);
}

TEST_F(S3EndToEnd, ABatchOfLinksServesEachKeyInTheOrderAskedOrFailsWhole) {
    API::signIn(PASSWORD);
    const fs::path folder = data_.path() / "Batch";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(folder / name, name);
    const Uploader::Collected drop = Uploader::collect({folder});
    std::random_device random;
    const std::string into = DROP_PREFIX + "batch-" + std::to_string(random()) + "/";
    const std::vector<Recent> stored = e2e::uploadEach(drop.items, into);
    ASSERT_EQ(stored.size(), 3u);
    // Not in key order, which the run's own links come in.
    const std::vector<std::string> keys = {stored[2].name, stored[0].name, stored[1].name};

    const std::vector<std::string> urls = API::shareLinks(keys, 1);
    ASSERT_EQ(urls.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto answer = plain_http::send("GET", urls[i]);
        EXPECT_EQ(answer.body, keys[i].substr(keys[i].rfind('/') + 1)) << keys[i];
        EXPECT_EQ(answer.header("content-disposition").rfind("inline; filename=", 0), 0u);
        // Bound to the same version, for the same time, as a link asked for alone.
        EXPECT_EQ(versionOf(urls[i]), versionOf(API::shareLink(keys[i], 1))) << keys[i];
        EXPECT_NE(versionOf(urls[i]), "");
        EXPECT_THAT(urls[i], testing::HasSubstr("X-Amz-Expires=86400"));
    }

    try {
        API::shareLinks({keys[0], into + "none.txt", keys[1]}, 7);
        ADD_FAILURE() << "links came for a key that holds no object";
    } catch (const APIError& error) {
        EXPECT_EQ(error.status, 404);
        EXPECT_EQ(error.message, "No such file");
    }
}

}  // namespace
