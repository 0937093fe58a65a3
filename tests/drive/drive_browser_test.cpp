// The drive's web page in a real browser (headless Chromium): with a file uploaded by the real
// vezo program, sign in wrongly then rightly, find the file, copy its link and fetch it, delete
// it and see the link end, sign out; at a phone's size, upload through the page, cancel an
// upload, and stop sharing a file. Screenshots of the signed-in page are kept in
// <build>/screenshots.
#include "main/settings.h"
#include "tests/drive/drive_fixture.h"
#include "tests/drive/drive_page.h"
#include "tests/drive/web_driver.h"
#include "tests/support/child_process.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using drive_page::copyLink;
using drive_page::ROW;
using drive_page::status;

// A name that would run script if the page ever put it in as markup.
constexpr const char* HOSTILE_NAME = "<img src=x onerror=alert(1)>.txt";

class BrowserTest : public DriveTest {
  protected:
    // Signs the real vezo program in and uploads the file with it; returns the link it printed.
    std::string uploadWithVezo(const fs::path& file) {
        std::map<std::string, std::string> env = {
            {"DRIVE_URL", server().publicUrl()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
        };
        RunResult login = runProgram({VEZO_PROGRAM, "login", "--password-stdin"}, env,
                                     std::string(PASSWORD) + "\n");
        EXPECT_EQ(login.status, 0) << login.output;
        RunResult upload = runProgram({VEZO_PROGRAM, "upload", file.string()}, env);
        EXPECT_EQ(upload.status, 0) << upload.output;
        return upload.output.substr(0, upload.output.find('\n'));
    }

    TempDir home_;
};

TEST_F(BrowserTest, SignsInSharesAndDeletesAFileUploadedByVezo) {
    fs::path file = home_.path() / HOSTILE_NAME;
    std::ofstream(file) << "uploaded by vezo\n";
    std::string printed = uploadWithVezo(file);
    ASSERT_EQ(get(local(printed))->body, "uploaded by vezo\n");
    const std::string key = std::string(DROP_PREFIX) + HOSTILE_NAME;

    // A few more files, later, in a dated folder of their own.
    httplib::Headers session = signIn();
    for (const char* name : {"beach.jpg", "notes/monday.txt", "sunset.png"}) {
        clock_.advance(60);
        storeFile(session, std::string("2027-01-15 08.05/Photos/") + name, name);
    }

    WebDriver browser(home_.path() / "browser");
    browser.navigate(server().publicUrl());
    json password = browser.waitFor(
        "!document.getElementById('sign-in').hidden && "
        "document.getElementById('password')");
    browser.type(password, "not the password\n");
    EXPECT_EQ(browser.waitFor("document.getElementById('sign-in-error').textContent"),
              "Wrong password");

    browser.clear(password);
    browser.type(password, std::string(PASSWORD) + "\n");
    json row = browser.waitFor(ROW, json::array({key}));
    // The hostile name shows as text, and nothing of it became markup.
    EXPECT_EQ(
        browser.run("return arguments[0].querySelector('.name').textContent;", json::array({row})),
        HOSTILE_NAME);
    EXPECT_EQ(browser.run("return document.querySelectorAll('#groups img').length;"), 0);
    // Folders with their newest file first, each named by its path.
    EXPECT_EQ(browser.run("return Array.from(document.querySelectorAll('.group h3'), "
                          "h => h.textContent);"),
              json({"Vezo/2027-01-15 08.05/Photos", "Vezo/2027-01-15 08.05/Photos/notes", "Vezo"}));

    fs::path shots = fs::path(VEZO_BINARY_DIR) / "screenshots";
    browser.screenshot(shots / "drive-page-signed-in.png");
    // At a phone's width nothing runs off the side.
    browser.resize(390, 844);
    EXPECT_EQ(browser.run("return document.documentElement.scrollWidth <= window.innerWidth;"),
              true);
    browser.screenshot(shots / "drive-page-phone.png");
    browser.resize(1280, 900);

    std::string link = copyLink(browser, row);
    EXPECT_THAT(drive_page::note(browser, row), ::testing::HasSubstr("It works for 7 days."));
    EXPECT_EQ(get(local(link))->body, "uploaded by vezo\n");

    // "Open" shows the file, from the address the page built; no other page of the site can
    // build it.
    std::string opened =
        browser.run("return arguments[0].querySelector('a.open').href;", json::array({row}));
    EXPECT_EQ(browser.run("return fetch(arguments[0].replace(/&t=[^&]*/, ''))"
                          ".then(answer => answer.status);",
                          json::array({opened})),
              403);
    browser.navigate(opened);
    EXPECT_EQ(browser.waitFor("document.body && document.body.textContent"), "uploaded by vezo\n");
    browser.navigate(server().publicUrl());
    browser.waitFor(ROW, json::array({key}));

    drive_page::remove(browser, key);
    EXPECT_EQ(get(local(link))->status, 404);
    EXPECT_EQ(get(local(printed))->status, 404);

    browser.click(browser.run("return document.getElementById('sign-out');"));
    browser.waitFor("!document.getElementById('sign-in').hidden");
    json me = browser.run("return fetch('api/me').then(answer => answer.json());");
    EXPECT_EQ(me, json({{"authed", false}}));
    EXPECT_EQ(browser.run("return document.querySelectorAll('li.file').length;"), 0);
}

TEST_F(BrowserTest, UploadsCancelsAndStopsSharingAtAPhonesSize) {
    const std::string smallName = "a rather long name that has to wrap on a phone's screen.txt";
    fs::path small = home_.path() / smallName;
    std::ofstream(small) << "uploaded from the page\n";
    fs::path large = home_.path() / "large.bin";
    const std::string largeBytes = drive_page::patternBytes(30 * 1024 * 1024);
    std::ofstream(large, std::ios::binary) << largeBytes;
    // Taken already, so that the page's upload of the same name alone is numbered.
    storeFile(signIn(), smallName, "stored before");

    WebDriver browser(home_.path() / "browser");
    browser.resize(390, 844);
    drive_page::signIn(browser, server().publicUrl(), PASSWORD);

    // Two files picked together: a folder named by the time, the large one sent in parts. The
    // first part's first attempt goes out with a broken signature and is refused; it is tried
    // again. The page's clock jumps two days as the multipart upload starts, so the small file,
    // whose turn comes after the large one's, is signed again first, under the key it was given.
    browser.run(
        "window.partSends = 0;"
        "window.signings = [];"
        "const open = XMLHttpRequest.prototype.open;"
        "XMLHttpRequest.prototype.open = function (method, url) {"
        "  if (url.includes('/part/') && window.partSends++ === 0) url += 'x';"
        "  return open.call(this, method, url);"
        "};"
        "const fetchFirst = window.fetch;"
        "const now = Date.now;"
        "window.fetch = function (path, init) {"
        "  if (String(path).endsWith('api/upload-urls')) window.signings.push(init.body);"
        "  if (String(path).endsWith('api/multipart/start')) {"
        "    Date.now = () => now() + 2 * 24 * 3600 * 1000;"
        "  }"
        "  return fetchFirst.call(this, path, init);"
        "};");
    std::map<std::string, json> stored = drive_page::upload(browser, {small, large});
    EXPECT_EQ(status(browser), "2 files stored.");
    ASSERT_EQ(stored.size(), 2u);
    // Four parts, one of them sent twice.
    EXPECT_EQ(browser.run("return window.partSends;"), 5);
    const json signings = browser.run("return window.signings;");
    ASSERT_EQ(signings.size(), 2u);
    const json first = json::parse(signings[0].get<std::string>());
    const json again = json::parse(signings[1].get<std::string>());
    EXPECT_EQ(again["run"], first["run"]);
    ASSERT_EQ(again["files"].size(), 1u);
    EXPECT_EQ(again["files"][0]["name"], smallName);
    EXPECT_THAT(again["files"][0]["key"].get<std::string>(), ::testing::EndsWith("/" + smallName));
    std::map<std::string, std::string> expected = {{smallName, "uploaded from the page\n"},
                                                   {"large.bin", largeBytes}};
    for (const auto& [key, row] : stored) {
        std::string name = key.substr(key.rfind('/') + 1);
        ASSERT_TRUE(expected.contains(name)) << key;
        EXPECT_THAT(key, ::testing::StartsWith(DROP_PREFIX));
        browser.waitFor(ROW, json::array({key}));
        auto fetched = get(local(copyLink(browser, row)));
        ASSERT_TRUE(fetched);
        EXPECT_TRUE(fetched->body == expected[name]) << key;
    }
    EXPECT_EQ(browser.run("return document.documentElement.scrollWidth <= window.innerWidth;"),
              true);
    browser.screenshot(fs::path(VEZO_BINARY_DIR) / "screenshots" / "drive-page-phone-upload.png");

    // The same name alone: the drive numbers it, and the page says so.
    const std::map<std::string, json> numbered = drive_page::upload(browser, {small});
    ASSERT_EQ(numbered.size(), 1u);
    EXPECT_EQ(numbered.begin()->first,
              std::string(DROP_PREFIX) +
                  "a rather long name that has to wrap on a phone's screen (2).txt");

    // Stop sharing: a link made before ends, the file stays, and a new link works.
    const auto& [numberedKey, newRow] = *numbered.begin();
    std::string before = copyLink(browser, newRow);
    ASSERT_EQ(get(local(before))->body, "uploaded from the page\n");
    drive_page::stopSharing(browser, numberedKey);
    EXPECT_EQ(get(local(before))->status, 410);
    std::string after = copyLink(browser, browser.waitFor(ROW, json::array({numberedKey})));
    EXPECT_NE(after, before);
    EXPECT_EQ(get(local(after))->body, "uploaded from the page\n");

    // Dropped files: one of a hidden name left out and named with the reason, a refused name
    // failing alone and named with the drive's reason.
    const std::string refused = "bad\u202Ename.txt";
    stored = drive_page::drop(browser, json::array({json::array({"one.txt", "dropped one"}),
                                                    json::array({".hidden", "left out"}),
                                                    json::array({refused, "refused"})}));
    EXPECT_EQ(status(browser), "1 of 2 failed; 1 file stored.");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_THAT(stored.begin()->first, ::testing::EndsWith("/one.txt"));
    EXPECT_EQ(get(local(copyLink(browser, stored.begin()->second)))->body, "dropped one");
    EXPECT_THAT(drive_page::failures(browser),
                ::testing::ElementsAre(".hidden: not uploaded, hidden (its name begins with \".\")",
                                       ::testing::StartsWith(refused + ": Bad name ")));

    // Cancelled once the multipart upload is under way, with its parts held back in the
    // browser: the drive keeps no unfinished upload.
    browser.run(
        "window.heldParts = 0;"
        "XMLHttpRequest.prototype.send = function () { window.heldParts++; };");
    browser.type(browser.run("return document.getElementById('upload-input');"), large.string());
    browser.waitFor("window.heldParts > 0");
    EXPECT_EQ(browser.run("return document.getElementById('upload-text').textContent;"),
              "0 B of 30.0 MiB");
    browser.screenshot(fs::path(VEZO_BINARY_DIR) / "screenshots" /
                       "drive-page-phone-uploading.png");
    browser.click(browser.run("return document.getElementById('upload-cancel');"));
    browser.waitFor(
        "document.getElementById('status').textContent === "
        "'Upload cancelled; 0 files stored.'");
    fs::path uploads = dataDir() / "drive" / "uploads";
    EXPECT_TRUE(fs::is_empty(uploads));
}

}  // namespace
