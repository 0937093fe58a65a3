// The drive's page as people use it, in headless Chromium: opened at whatever local name they type,
// reading a shared text file, signing out while the drive is away, working through a long list
// on a phone, and readable in both colour schemes.
#include "main/settings.h"
#include "tests/drive/drive_fixture.h"
#include "tests/drive/drive_page.h"
#include "tests/drive/web_driver.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using drive_page::ROW;
using drive_page::status;

class PageUseTest : public DriveTest {
  protected:
    PageUseTest() : browser_(home_.path() / "browser") {}

    fs::path writeFile(const std::string& name, const std::string& bytes) {
        fs::path file = home_.path() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    std::string port() { return std::to_string(server().port()); }

    TempDir home_;
    WebDriver browser_;
};

TEST_F(PageUseTest, WorksAtEveryLoopbackNameAndSendsOtherNamesToTheDrivesAddress) {
    // At "localhost", though the drive names itself by 127.0.0.1: signing in and uploading work,
    // the upload sent to the name the page was opened at.
    drive_page::signIn(browser_, "http://localhost:" + port() + "/", PASSWORD);
    auto stored = drive_page::upload(browser_, {writeFile("at localhost.txt", "here\n")});
    EXPECT_EQ(status(browser_), "1 file stored.");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(get(local(drive_page::copyLink(browser_, stored.begin()->second)))->body, "here\n");

    // A name that leads to this machine but is not the drive's own, as a rebinding name would:
    // the page says where to go, and the drive refuses a sign-in sent from it.
    browser_.navigate("http://rebind.localhost:" + port() + "/");
    json link = browser_.waitFor(
        "!document.getElementById('elsewhere').hidden && "
        "document.querySelector('#elsewhere-text a')");
    EXPECT_EQ(browser_.run("return arguments[0].href;", json::array({link})), server().publicUrl());
    EXPECT_EQ(browser_.run("return document.getElementById('sign-in').hidden;"), true);
    EXPECT_EQ(browser_.run("return fetch('api/login', { method: 'POST',"
                           "  headers: { 'Content-Type': 'application/json' },"
                           "  body: JSON.stringify({ password: arguments[0] }) })"
                           "  .then((answer) => answer.status);",
                           json::array({PASSWORD})),
              403);
}

TEST_F(PageUseTest, ShowsSharedTextInItsOwnLetters) {
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    const std::string text =
        "caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe6\x97\xa5\xe6\x9c\xac\n";
    auto stored = drive_page::upload(
        browser_, {writeFile("utf8.txt", text), writeFile("latin1.txt", "caf\xe9\n")});
    ASSERT_EQ(stored.size(), 2u);
    std::map<std::string, std::string> links;
    for (const auto& [key, row] : stored) {
        links[key.substr(key.rfind('/') + 1)] = drive_page::copyLink(browser_, row);
    }
    EXPECT_EQ(get(local(links["utf8.txt"]))->get_header_value("Content-Type"),
              "text/plain; charset=utf-8");
    EXPECT_EQ(get(local(links["latin1.txt"]))->get_header_value("Content-Type"), "text/plain");

    browser_.navigate(links["utf8.txt"]);
    EXPECT_EQ(browser_.waitFor("document.readyState === 'complete' && document.body.innerText"),
              text);
}

TEST_F(PageUseTest, SaysSignedOutOnlyOnceTheDriveHasSaidSo) {
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    stop();
    browser_.click(browser_.run("return document.getElementById('sign-out');"));
    browser_.waitFor("document.getElementById('status').classList.contains('error')");
    EXPECT_EQ(status(browser_),
              "The drive cannot be reached, so you may still be signed in. Try again once it is "
              "back.");
    EXPECT_EQ(browser_.run("return document.getElementById('files').hidden;"), false);

    restart();
    browser_.click(browser_.run("return document.getElementById('sign-out');"));
    browser_.waitFor("!document.getElementById('sign-in').hidden");
    EXPECT_EQ(status(browser_), "Signed out.");
    EXPECT_EQ(browser_.run("return fetch('api/me').then((answer) => answer.json());"),
              json({{"authed", false}}));
}

TEST_F(PageUseTest, SignsOutEverywhereOnlyWhenConfirmedAndApartFromSignOut) {
    httplib::Headers other = signIn();
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    // Sign-out comes first; signing out everywhere comes after the files, in another look.
    EXPECT_EQ(
        browser_.run(
            "const order = Array.from(document.querySelectorAll('button, a, input'));"
            "const everywhere = document.getElementById('sign-out-everywhere');"
            "return [order.indexOf(document.getElementById('sign-out')) <"
            "          order.indexOf(document.getElementById('upload-input')),"
            "        order.indexOf(document.getElementById('upload-input')) <"
            "          order.indexOf(everywhere),"
            "        everywhere.className !== document.getElementById('sign-out').className];"),
        json({true, true, true}));

    browser_.click(browser_.run("return document.getElementById('sign-out-everywhere');"));
    json confirm = browser_.waitFor(
        "!document.getElementById('everywhere-confirm').hidden && "
        "document.activeElement === document.getElementById('everywhere-yes') && "
        "document.getElementById('everywhere-confirm')");
    EXPECT_THAT(
        browser_.run("return arguments[0].textContent;", json::array({confirm})).get<std::string>(),
        ::testing::AllOf(::testing::HasSubstr("every browser"), ::testing::HasSubstr("tray"),
                         ::testing::HasSubstr("command line")));
    browser_.click(browser_.run("return document.getElementById('everywhere-no');"));
    browser_.waitFor("document.getElementById('everywhere-confirm').hidden");
    EXPECT_EQ(bodyOf(get("/api/me", other))["authed"], true);

    browser_.click(browser_.run("return document.getElementById('sign-out-everywhere');"));
    browser_.click(browser_.waitFor("document.getElementById('everywhere-yes')"));
    browser_.waitFor("!document.getElementById('sign-in').hidden");
    EXPECT_EQ(status(browser_), "Signed out everywhere.");
    EXPECT_EQ(bodyOf(get("/api/me", other))["authed"], false);
}

// A phone's list of many files: each row's actions on one line of finger-sized targets, results
// told at the row, sharing shown per file, and the place kept after a delete.
TEST_F(PageUseTest, KeepsThePlaceInALongListOnAPhone) {
    httplib::Headers session = signIn();
    std::vector<std::string> keys;  // newest first, as the list shows them
    for (int i = 0; i < 30; ++i) {
        clock_.advance(60);
        keys.insert(keys.begin(), storeFile(session, "file " + std::to_string(i) + ".txt", "x"));
    }
    browser_.resize(390, 844);
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    json rows = browser_.waitFor(
        "document.querySelectorAll('li.file').length === 30 && "
        "Array.from(document.querySelectorAll('li.file'))");
    // Each row's actions share one line, and each is at least 44 px each way.
    EXPECT_EQ(browser_.run("return arguments[0].filter((row) => {"
                           "  const boxes = Array.from(row.querySelectorAll('.actions > *'),"
                           "    (action) => action.getBoundingClientRect());"
                           "  return boxes.some((box) => box.top !== boxes[0].top ||"
                           "    box.height < 44 || box.width < 44);"
                           "}).length;",
                           json::array({rows})),
              0);

    // A result is told at its row, and read out.
    json row = rows[24];
    drive_page::copyLink(browser_, row);
    EXPECT_THAT(drive_page::note(browser_, row), ::testing::HasSubstr("It works for 7 days."));
    EXPECT_EQ(browser_.run("return arguments[0].querySelector('.note').getAttribute('role');",
                           json::array({row})),
              "status");

    // Deleting far down the list keeps the place: focus on the next file, which stays in view.
    drive_page::remove(browser_, keys[24]);
    EXPECT_EQ(browser_.run("const focused = document.activeElement;"
                           "const box = focused.getBoundingClientRect();"
                           "return [focused.closest('li.file').dataset.key,"
                           "        box.top >= 0 && box.bottom <= window.innerHeight];"),
              json({keys[25], true}));
    // The last file deleted: focus on the one before it.
    drive_page::remove(browser_, keys[29]);
    EXPECT_EQ(browser_.run("return document.activeElement.closest('li.file').dataset.key;"),
              keys[28]);
    browser_.screenshot(fs::path(VEZO_BINARY_DIR) / "screenshots" / "drive-page-phone-list.png");
}

TEST_F(PageUseTest, ShowsWhetherEachFileIsShared) {
    httplib::Headers session = signIn();
    const std::string key = storeFile(session, "a.txt", "a");
    const std::string other = storeFile(session, "b.txt", "b");
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    json row = browser_.waitFor(ROW, json::array({key}));
    auto sharing = [&](const json& of) {
        return browser_.run(
            "const row = arguments[0];"
            "return [row.querySelector('.sharing').textContent,"
            "        !row.querySelector('.unshare').hidden];",
            json::array({of}));
    };
    // Not shared until a link is made; then shared, with "Stop sharing" offered, and not
    // after that.
    EXPECT_EQ(sharing(row), json({"Not shared", false}));
    std::string link = drive_page::copyLink(browser_, row);
    EXPECT_EQ(sharing(row), json({"Shared", true}));
    drive_page::stopSharing(browser_, key);
    EXPECT_EQ(sharing(row), json({"Not shared", false}));
    auto stopped = get(local(link));
    EXPECT_EQ(stopped->status, 410);
    EXPECT_THAT(stopped->body, ::testing::HasSubstr("This file is no longer shared."));

    // A list read again shows what is shared.
    linkTo(session, other);
    browser_.navigate(server().publicUrl());
    EXPECT_EQ(sharing(browser_.waitFor(ROW, json::array({other}))), json({"Shared", true}));
    EXPECT_EQ(sharing(browser_.waitFor(ROW, json::array({key}))), json({"Not shared", false}));
}

TEST_F(PageUseTest, JustUploadedNamesFilesAsTheListDoesAndDropsThoseDeleted) {
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    auto stored =
        drive_page::upload(browser_, {writeFile("one.txt", "1"), writeFile("two.txt", "2")});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(browser_.run("return Array.from(document.querySelectorAll('#upload-stored .name'),"
                           "  (name) => name.textContent).sort();"),
              json({"one.txt", "two.txt"}));
    const std::string gone = stored.begin()->first;
    const std::string kept = std::next(stored.begin())->first;
    drive_page::remove(browser_, gone);
    EXPECT_EQ(browser_.run("return Array.from(document.querySelectorAll('#upload-stored li'),"
                           "  (row) => row.dataset.key);"),
              json({kept}));
    json row = browser_.run("return document.querySelector('#upload-stored li');");
    EXPECT_EQ(get(local(drive_page::copyLink(browser_, row)))->body, "2");
}

// The page's PUTs are damaged on their way out, one byte of each body changed after the page took
// its digest: the drive refuses each, the page sends a file again, and one never whole fails.
TEST_F(PageUseTest, SendsABodyDamagedOnTheWayAgainAndNeverStoresOneNeverWhole) {
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    browser_.run(
        "window.damage = 0; window.damaged = 0;"
        "const send = XMLHttpRequest.prototype.send;"
        "XMLHttpRequest.prototype.send = function (body) {"
        "  if (body instanceof Blob && body.size > 0 && window.damage > 0) {"
        "    window.damage--; window.damaged++;"
        "    body = new Blob([new Uint8Array([0x58]), body.slice(1)]);"
        "  }"
        "  return send.call(this, body);"
        "};");
    browser_.run("window.damage = 1;");
    auto stored = drive_page::upload(browser_, {writeFile("once.txt", "hello world\n")});
    EXPECT_EQ(status(browser_), "1 file stored.");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(browser_.run("return window.damaged;"), 1);
    EXPECT_EQ(get(local(drive_page::copyLink(browser_, stored.begin()->second)))->body,
              "hello world\n");

    browser_.run("window.damage = 100; window.damaged = 0;");
    EXPECT_TRUE(drive_page::upload(browser_, {writeFile("never.txt", "hello again\n")}).empty());
    EXPECT_EQ(drive_page::failures(browser_),
              std::vector<std::string>{"never.txt: The store received other bytes than were read "
                                       "from the file (their digest did not match)"});
    EXPECT_EQ(browser_.run("return window.damaged;"), PART_RETRIES);
    std::string never = stored.begin()->first;
    never.replace(never.rfind("once.txt"), 8, "never.txt");
    EXPECT_FALSE(server().store().find(never)) << never;

    // One part of a large file damaged: sent again, and the object is the file's bytes.
    const std::string large =
        drive_page::patternBytes(static_cast<std::size_t>(MULTIPART_MIN) + 1000);
    for (std::int64_t at = 0; at < MULTIPART_MIN; at += PART_MIN) {
        ASSERT_NE(large[static_cast<std::size_t>(at)], 'X') << "the damage would change nothing";
    }
    browser_.run("window.damage = 1; window.damaged = 0;");
    auto big = drive_page::upload(browser_, {writeFile("big.bin", large)});
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(browser_.run("return window.damaged;"), 1);
    EXPECT_TRUE(get(local(drive_page::copyLink(browser_, big.begin()->second)))->body == large);
}

// A picked file of a hidden name alone: nothing is uploaded, and the page says why.
TEST_F(PageUseTest, NamesAHiddenFileItLeavesOut) {
    drive_page::signIn(browser_, server().publicUrl(), PASSWORD);
    browser_.type(browser_.run("return document.getElementById('upload-input');"),
                  writeFile(".env", "secret").string());
    browser_.waitFor("document.getElementById('status').textContent === 'Nothing to upload.'");
    EXPECT_EQ(drive_page::failures(browser_),
              std::vector<std::string>{".env: not uploaded, hidden (its name begins with \".\")"});
}

TEST_F(PageUseTest, EveryTextReadsAtAContrastOfAtLeast4point5InBothSchemes) {
    httplib::Headers session = signIn();
    storeFile(session, "a file.txt", "a");
    for (const char* scheme : {"light", "dark"}) {
        for (const auto& [width, height] : {std::pair{390, 844}, std::pair{1366, 768}}) {
            SCOPED_TRACE(std::string(scheme) + " " + std::to_string(width));
            browser_.colorScheme(scheme);
            browser_.resize(width, height);
            browser_.navigate(server().publicUrl());
            json password = browser_.waitFor(
                "!document.getElementById('sign-in').hidden && "
                "document.getElementById('password')");
            browser_.type(password, "wrong\n");
            browser_.waitFor("document.getElementById('sign-in-error').textContent");
            EXPECT_THAT(drive_page::lowContrast(browser_), ::testing::IsEmpty());

            browser_.clear(password);
            browser_.type(password, std::string(PASSWORD) + "\n");
            json row = browser_.waitFor("document.querySelector('li.file')");
            // What a session shows at once: a link made, a menu and a confirmation open, a
            // failed upload listed and an error in the status line.
            drive_page::copyLink(browser_, row);
            drive_page::more(browser_, row, ".delete");
            browser_.run(
                "document.querySelector('.confirm').hidden = false;"
                "document.getElementById('everywhere-confirm').hidden = false;"
                "document.getElementById('upload-failed').hidden = false;"
                "document.getElementById('upload-failed').append("
                "  Object.assign(document.createElement('li'), { textContent: 'x: failed' }));"
                "document.getElementById('status').classList.add('error');"
                "document.querySelector('.note').classList.add('error');");
            EXPECT_THAT(drive_page::lowContrast(browser_), ::testing::IsEmpty());
            browser_.screenshot(
                fs::path(VEZO_BINARY_DIR) / "screenshots" /
                ("drive-page-" + std::string(scheme) + "-" + std::to_string(width) + ".png"));
            browser_.click(browser_.run("return document.getElementById('sign-out');"));
            browser_.waitFor("!document.getElementById('sign-in').hidden");
        }
    }
}

}  // namespace
