// The program's upload engine, unchanged, against the real drive: a dropped folder with nested
// files and a file large enough for a multipart upload, then every link fetched and compared
// byte for byte.
#include "tests/drive/drive_fixture.h"

#include "api/api_error.h"
#include "api/session.h"
#include "api/sign_in.h"
#include "main/settings.h"
#include "platform/clock.h"
#include "tests/support/drop_upload.h"
#include "upload/collect.h"
#include "upload/run.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <map>

namespace {

namespace fs = std::filesystem;

using e2e::writeFile;

// Bytes that differ from part to part, so a part stored in the wrong place shows.
std::string pattern(std::int64_t size) {
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // The state must not start at zero, since shifting and XORing zero gives zero for ever. The
    // fixed start makes each call repeatable, and a shorter pattern is a prefix of a longer one:
    // pattern(1000) equals the first 1000 bytes of the large file below.
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Only the low byte of the 32-bit state is kept, while the whole state carries on to the
        // next step.
        c = static_cast<char>(x);
    }
    return bytes;
}

class EndToEndTest : public DriveTest {
  protected:
    EndToEndTest()
        : session_(API::SessionOptions{files_.path() / "cookies.txt", 20}), scope_(session_) {
        fixSettings(server().publicUrl().c_str());
    }

    // Declared before session_, whose cookie file lies in this directory: members are built in
    // this order and destroyed in reverse, so the directory outlasts the session, and the session
    // outlasts the scope that refers to it.
    TempDir files_;
    API::Session session_;
    API::SessionScope scope_;
};

// The client knows the drive's session cookie when it sees one, without asking the drive: the
// tray offers "Sign Out" from it.
TEST_F(EndToEndTest, TheSessionCookieTheDriveSetsIsSeenAsASession) {
    // Read once, so that the three checks differ only in the sign-in and sign-out between them,
    // not in the time they ask about.
    const auto now = static_cast<std::int64_t>(platform::systemClock().now());
    EXPECT_EQ(API::keptSession(now), std::nullopt);
    API::signIn(PASSWORD);
    EXPECT_NE(API::keptSession(now), std::nullopt);
    API::signOut();
    EXPECT_EQ(API::keptSession(now), std::nullopt);
}

TEST_F(EndToEndTest, ServesTextWithItsCharacterSetWhenItIsUtf8) {
    API::signIn(PASSWORD);
    e2e::expectTextServedWithItsCharset(
        files_.path() / "texts", DROP_PREFIX + "texts/", [this](const std::string& url) {
            return get(local(url))->get_header_value("Content-Type");
        });
}

TEST_F(EndToEndTest, UploadsAFolderAndALargeFileAndEveryLinkServesTheSameBytes) {
    EXPECT_FALSE(API::signedIn());
    try {
        API::signIn("not it");
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const APIError& error) {
        EXPECT_EQ(error.status, 401);
        EXPECT_EQ(error.message, "Wrong password");
    }
    API::signIn(PASSWORD);
    EXPECT_TRUE(API::signedIn());

    fs::path folder = files_.path() / "Photos";
    // Edge cases among the names and contents: nested folders, a space in a folder name, an empty
    // file, and a name that already ends in a number in brackets.
    const std::map<std::string, std::string> small = {
        {"trip/b.png", pattern(1000)},
        {"trip/day 2/c.txt", "hello"},
        {"a.txt", ""},
        {"notes (2).txt", "taken name"},
    };
    for (const auto& [name, bytes] : small) writeFile(folder / name, bytes);
    fs::path large = files_.path() / "film.mov";
    writeFile(large, pattern(MULTIPART_MIN + 12345));

    Uploader::Collected drop = Uploader::collect({folder, large});
    ASSERT_EQ(drop.items.size(), small.size() + 1);
    // Checked with ASSERT because the next line dereferences the optional.
    ASSERT_TRUE(drop.folderName.has_value());
    std::string into = DROP_PREFIX + *drop.folderName + "/";
    std::vector<Recent> links = e2e::uploadEach(drop.items, into);
    ASSERT_EQ(links.size(), drop.items.size());
    // Every link in one request.
    const std::vector<std::string> log = logLines("127.0.0.1 POST /api/links 200 ");
    // Both ways of asking for links are counted, whatever status they got, so a client that also
    // asked file by file would push the count above 1.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) {
                                return line.starts_with("127.0.0.1 POST /api/links ") ||
                                       line.starts_with("127.0.0.1 GET /api/link ");
                            }),
              1);
    const std::map<std::string, std::string> expected = e2e::expectedBytes(drop.items, into);
    for (const Recent& link : links) {
        // Stops the test here on an unknown name, before at() below would throw for it.
        ASSERT_TRUE(expected.contains(link.name)) << link.name;
        auto answer = get(local(link.url));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200) << link.name;
        // Compared inside EXPECT_TRUE, so a mismatch in the large file prints its name and not
        // megabytes of bytes.
        EXPECT_TRUE(answer->body == expected.at(link.name)) << link.name << " differs";
    }
    e2e::expectNothingReplacedByAnotherUpload(
        drop.items, into, links, expected,
        [this](const std::string& url) { return get(local(url))->body; });

    API::signOut();
    EXPECT_FALSE(API::signedIn());
    try {
        // The same items and destination as the upload that worked, so the 401 comes from the
        // ended session and not from the input.
        Uploader::run(drop.items, into, [](std::int64_t, std::int64_t) {});
        ADD_FAILURE() << "an upload ran without a session";
    } catch (const APIError& error) {
        EXPECT_EQ(error.status, 401);
    }
}

}  // namespace
