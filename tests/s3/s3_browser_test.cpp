// The drive's web page in headless Chromium at a phone's size, with vezo-drive keeping its objects
// in the Ceph cluster's bucket: the page sends a small file in one PUT and a large one in parts
// straight to the store (the cluster's bucket lets the page's origin do so), every link serves
// the file's bytes, and Stop sharing ends the links made before it.
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "drive/s3/s3_storage.h"
#include "main/settings.h"
#include "tests/drive/drive_page.h"
#include "tests/s3/ceph_env.h"
#include "tests/s3/plain_http.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* PASSWORD = "s3 page password";

class S3BrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        drive::DriveConfig config;
        config.host = "127.0.0.1";
        config.port = 0;
        config.dataDir = data_.path() / "drive";
        config.passwordHash = drive::hashPassword(PASSWORD, drive::HashCost::Minimal);
        config.storage = [](const platform::Clock& clock) {
            return std::make_unique<drive::S3Storage>(ceph_env::config(), clock);
        };
        server_ = std::make_unique<drive::DriveServer>(std::move(config));
        server_->start();
    }

    TempDir data_;
    std::unique_ptr<drive::DriveServer> server_;
};

TEST_F(S3BrowserTest, UploadsStraightToTheStoreAndStopsSharing) {
    const fs::path small = data_.path() / "note.txt";
    std::ofstream(small) << "from a phone\n";
    // Just over the multipart threshold: three 8 MiB parts and a short last one.
    const fs::path large = data_.path() / "clip.bin";
    const std::string largeBytes =
        drive_page::patternBytes(static_cast<std::size_t>(MULTIPART_MIN) + 1000);
    std::ofstream(large, std::ios::binary) << largeBytes;

    WebDriver browser(data_.path() / "browser");
    browser.resize(390, 844);
    drive_page::signIn(browser, server_->publicUrl(), PASSWORD);
    std::map<std::string, json> stored = drive_page::upload(browser, {small, large});
    EXPECT_EQ(drive_page::status(browser), "2 files stored.");
    ASSERT_EQ(stored.size(), 2u);
    std::string noteKey;
    std::string noteLink;
    for (const auto& [key, row] : stored) {
        // By its extension: a name taken in the bucket comes back numbered.
        const bool isNote = key.ends_with(".txt");
        const std::string link = drive_page::copyLink(browser, row);
        EXPECT_EQ(link.rfind(ceph_env::config().endpoint + "/", 0), 0u)
            << "not served by the store";
        const auto fetched = plain_http::send("GET", link);
        EXPECT_EQ(fetched.status, 200) << key;
        EXPECT_TRUE(fetched.body == (isNote ? "from a phone\n" : largeBytes)) << key;
        if (isNote) {
            noteKey = key;
            noteLink = link;
        }
    }
    ASSERT_FALSE(noteKey.empty());

    drive_page::stopSharing(browser, noteKey);
    EXPECT_EQ(plain_http::send("GET", noteLink).status, 404);
    const std::string fresh =
        drive_page::copyLink(browser, browser.waitFor(drive_page::ROW, json::array({noteKey})));
    EXPECT_EQ(plain_http::send("GET", fresh).body, "from a phone\n");
}

}  // namespace
