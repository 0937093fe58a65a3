// What the web page needs from the drive: the page itself, listing, deleting, opening files and
// ending their links.
#include "tests/drive/drive_fixture.h"

#include <gmock/gmock.h>

#include <fstream>

namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the order of the answer, so comparing the result checks sorting as well as content. The
// page must have a "files" array, because reading a missing key of a const json is not checked.
std::vector<std::string> keysOf(const json& page) {
    std::vector<std::string> keys;
    for (const json& file : page["files"]) keys.push_back(file["key"]);
    return keys;
}

class FilesTest : public DriveTest {
  protected:
    // The drive is already running when the base constructor returns, so signing in here works.
    // The same cookie is used after restart() too, which also checks that a session outlives the
    // process when the password is unchanged.
    FilesTest() : session_(signIn()) {}

    // The query goes into the address as it is, so callers escape it themselves: "prefix=Vezo%2F"
    // asks for the prefix "Vezo/".
    json list(const std::string& query) {
        auto answer = get("/api/files?" + query, session_);
        EXPECT_EQ(answer->status, 200) << query << " " << answer->body;
        return bodyOf(answer);
    }

    // The "Open" address of the key as the page builds it, with the token of the listing.
    std::string openAddress(const std::string& key) {
        return "/api/open?key=" + httplib::detail::encode_query_param(key) +
               "&t=" + list("")["openToken"].get<std::string>();
    }

    httplib::Headers session_;
};

TEST_F(FilesTest, ServesThePageWithAPolicyThatAllowsOnlyItsOwnFiles) {
    for (const char* path : {"/", "/app.js", "/app.css", "/api.js", "/collect.js", "/rules.js",
                             "/upload.js", "/views.js"}) {
        auto answer = get(path);
        ASSERT_EQ(answer->status, 200) << path;
        EXPECT_THAT(answer->get_header_value("Content-Security-Policy"),
                    HasSubstr("default-src 'none'; script-src 'self'"))
            << path;
        EXPECT_THAT(answer->get_header_value("Content-Security-Policy"),
                    HasSubstr("frame-ancestors 'none'"))
            << path;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
    }
    EXPECT_THAT(get("/")->get_header_value("Content-Type"), HasSubstr("text/html"));
    // Built into the program byte for byte from the page's sources.
    std::ifstream source(std::string(VEZO_SOURCE_DIR) + "/drive/web/app.js", std::ios::binary);
    EXPECT_TRUE(get("/app.js")->body == std::string(std::istreambuf_iterator<char>(source), {}));
}

TEST_F(FilesTest, ListsInKeyOrderPageByPageAndByFolder) {
    const char* names[] = {"b.txt", "a/2.txt", "a/1.txt", "a/deep/x.txt", "c/3.txt"};
    for (const char* name : names) storeFile(session_, name, name);
    clock_.advance(60);
    storeFile(session_, "later.txt", "later");

    json all = list("");
    EXPECT_THAT(keysOf(all), ElementsAre("Vezo/a/1.txt", "Vezo/a/2.txt", "Vezo/a/deep/x.txt",
                                         "Vezo/b.txt", "Vezo/c/3.txt", "Vezo/later.txt"));
    EXPECT_FALSE(all.contains("next"));
    EXPECT_EQ(all["files"][0], json({{"key", "Vezo/a/1.txt"},
                                     {"size", 7},
                                     {"contentType", "text/plain"},
                                     {"shared", false},
                                     {"stored", "2027-01-15T08:00:00Z"}}));
    EXPECT_EQ(all["files"][5]["stored"], "2027-01-15T08:01:00Z");

    // Pages of two, each starting where the one before ended.
    std::vector<std::string> paged;
    std::string after;
    int pages = 0;
    do {
        json page = list("limit=2" + (after.empty() ? "" : "&after=" + after));
        for (const std::string& key : keysOf(page)) paged.push_back(key);
        after = page.value("next", "");
        ++pages;
    } while (!after.empty());
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(paged, keysOf(all));

    // One folder at a time, its subfolders rolled up, also in pages.
    json top = list("prefix=Vezo%2F&delimiter=%2F");
    EXPECT_THAT(keysOf(top), ElementsAre("Vezo/b.txt", "Vezo/later.txt"));
    EXPECT_EQ(top["folders"], json({"Vezo/a/", "Vezo/c/"}));
    json first = list("prefix=Vezo%2F&delimiter=%2F&limit=1");
    EXPECT_EQ(first["folders"], json({"Vezo/a/"}));
    json second = list("prefix=Vezo%2F&delimiter=%2F&limit=1&after=" + std::string(first["next"]));
    EXPECT_THAT(keysOf(second), ElementsAre("Vezo/b.txt"));
    EXPECT_THAT(keysOf(list("prefix=Vezo%2Fa%2F&delimiter=%2F")),
                ElementsAre("Vezo/a/1.txt", "Vezo/a/2.txt"));

    for (const char* bad : {"limit=0", "limit=1001", "limit=x", "delimiter=%7C"}) {
        EXPECT_EQ(get(std::string("/api/files?") + bad, session_)->status, 400) << bad;
    }
}

TEST_F(FilesTest, DeletesAFileAndItsLinksEnd) {
    std::string key = storeFile(session_, "a.txt", "gone soon");
    std::string url = linkTo(session_, key);
    ASSERT_EQ(get(local(url))->status, 200);

    auto deleted = post("/api/delete", {{"key", key}}, session_);
    EXPECT_EQ(deleted->status, 200);
    EXPECT_EQ(get(local(url))->status, 404);
    EXPECT_TRUE(keysOf(list("")).empty());
    auto again = post("/api/delete", {{"key", key}}, session_);
    EXPECT_EQ(again->status, 404);
    EXPECT_EQ(bodyOf(again)["error"], "No such file");
    // A new file may take the key; the old link still finds nothing.
    EXPECT_EQ(storeFile(session_, "a.txt", "new"), key);
    EXPECT_EQ(get(local(url))->status, 404);
    // After a restart only the data folder is left, so the end of the old link has to be kept
    // there and not just in memory.
    restart();
    EXPECT_EQ(get(local(url))->status, 404);
    EXPECT_EQ(get(local(linkTo(session_, key)))->body, "new");
}

TEST_F(FilesTest, StopsSharingAFileThatStays) {
    std::string key = storeFile(session_, "a.txt", "shared");
    auto shared = [&] { return list("")["files"][0]["shared"]; };
    // Opening it oneself shares nothing.
    std::string open = get(openAddress("Vezo/a.txt"), session_)->get_header_value("Location");
    EXPECT_EQ(shared(), false);
    std::string first = linkTo(session_, key);
    EXPECT_EQ(shared(), true);
    ASSERT_EQ(get(local(first))->status, 200);

    // A stopped link tells its recipient why it no longer works.
    EXPECT_EQ(post("/api/unshare", {{"key", key}}, session_)->status, 200);
    for (const std::string& link : {first, open}) {
        auto stopped = get(local(link));
        EXPECT_EQ(stopped->status, 410);
        EXPECT_THAT(stopped->body, HasSubstr("This file is no longer shared."));
    }
    EXPECT_THAT(keysOf(list("")), ElementsAre(key));
    EXPECT_EQ(shared(), false);
    std::string second = linkTo(session_, key);
    EXPECT_EQ(get(local(second))->body, "shared");

    // Each stop ends the links made since the one before, also across a restart.
    EXPECT_EQ(post("/api/unshare", {{"key", key}}, session_)->status, 200);
    restart();
    EXPECT_EQ(get(local(second))->status, 410);
    EXPECT_EQ(get(local(first))->status, 410);
    EXPECT_EQ(shared(), false);
    EXPECT_EQ(get(local(linkTo(session_, key)))->body, "shared");
    restart();
    EXPECT_EQ(shared(), true);
    // Once every link made has expired (a link lasts 7 days; the state is kept to the day), the
    // file is no longer shared.
    clock_.advance(8 * 86'400);
    EXPECT_EQ(shared(), false);

    auto unknown = post("/api/unshare", {{"key", "Vezo/none.txt"}}, session_);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(bodyOf(unknown)["error"], "No such file");
}

TEST_F(FilesTest, RefusesListingDeletingAndUnsharingWithoutASessionOrFromAnotherSite) {
    std::string key = storeFile(session_, "a.txt", "kept");
    std::string link = linkTo(session_, key);
    EXPECT_EQ(get("/api/files")->status, 401);
    for (const char* path : {"/api/delete", "/api/unshare"}) {
        EXPECT_EQ(post(path, {{"key", key}})->status, 401) << path;

        // A copy of the valid session with only the Origin added, so the 403 is due to the origin
        // and not to a missing cookie.
        httplib::Headers foreign = session_;
        foreign.emplace("Origin", "http://evil.example");
        auto forged = post(path, {{"key", key}}, foreign);
        EXPECT_EQ(forged->status, 403) << path;
        EXPECT_EQ(bodyOf(forged)["error"], "Requests from other sites are refused");
        // A form can post only other types without asking the browser first.
        auto form =
            client().Post(path, session_, "key=Vezo%2Fa.txt", "application/x-www-form-urlencoded");
        EXPECT_EQ(form->status, 415) << path;
    }
    // Checked after both paths have been tried: none of the refused requests deleted the file or
    // ended its link.
    EXPECT_TRUE(server().store().find(key));
    EXPECT_EQ(get(local(link))->body, "kept");
}

TEST_F(FilesTest, OpensAFileThroughAShortLink) {
    std::string key = storeFile(session_, "a.txt", "look");
    auto open = get(openAddress(key), session_);
    ASSERT_EQ(open->status, 303);
    std::string target = open->get_header_value("Location");
    EXPECT_EQ(get(local(target))->body, "look");
    EXPECT_THAT(target, HasSubstr("&d=inline&"));

    EXPECT_EQ(get(openAddress("Vezo/none.txt"), session_)->status, 404);
    auto signedOut = get(openAddress(key));
    EXPECT_EQ(signedOut->status, 303);
    EXPECT_EQ(signedOut->get_header_value("Location"), "../");
}

TEST_F(FilesTest, OpensFilesOnlyFromThePageSoThatNoOtherPageLearnsWhichExist) {
    storeFile(session_, "a.txt", "look");
    const std::string token = list("")["openToken"];
    // Another sign-in's listing hands out another token.
    const httplib::Headers other = signIn();
    const std::string othersToken = bodyOf(get("/api/files", other))["openToken"];
    ASSERT_NE(othersToken, token);
    const struct {
        const char* what;
        std::string token;
        const char* mode;  // Sec-Fetch-Mode and Sec-Fetch-Dest; browsers send them only
        const char* dest;  // to secure origins, so none on a drive over plain HTTP
        int status;
    } cases[] = {
        {"the page's \"Open\", in a new tab", token, "navigate", "document", 303},
        {"the page's \"Open\" over plain HTTP", token, "", "", 303},
        // <img src=…> on a page of the same site, which knows no token.
        {"an image over plain HTTP", "", "", "", 403},
        {"an image", "", "no-cors", "image", 403},
        {"an image with a token made up", "a.b", "", "", 403},
        {"an image with another sign-in's token", othersToken, "", "", 403},
        {"an image with the token", token, "no-cors", "image", 403},
        {"a script with the token", token, "no-cors", "script", 403},
        {"a fetch with the token", token, "cors", "empty", 403},
        {"a frame with the token", token, "navigate", "iframe", 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Headers headers = session_;
        if (*c.mode) headers.emplace("Sec-Fetch-Mode", c.mode);
        if (*c.dest) headers.emplace("Sec-Fetch-Dest", c.dest);
        const std::string withToken = c.token.empty() ? "" : "&t=" + c.token;
        EXPECT_EQ(get("/api/open?key=Vezo%2Fa.txt" + withToken, headers)->status, c.status);
        // A missing file looks the same to everything but the page.
        EXPECT_EQ(get("/api/open?key=Vezo%2Fnone.txt" + withToken, headers)->status,
                  c.status == 303 ? 404 : 403);
    }
}

}  // namespace
