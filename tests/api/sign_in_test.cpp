/*
 * Signs in and out of a test drive over HTTP and checks the answers, the requests the drive logged
 * and the cookie jar on disk. The API calls take no session: they use the current one, which a
 * SessionScope replaces until its block ends. Sessions built from the same options share one jar
 * file, and that is how a sign-in passes from one to another. Scripted replies take the place of
 * the drive's own answers.
 */
#include "api/sign_in.h"

#include "api/api_error.h"
#include "api/request.h"
#include "api/session.h"
#include "main/settings.h"
#include "tests/support/drive_harness.h"
#include "tests/support/refusing_port.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The mask keeps the permission, set-id and sticky bits and drops the file type. When stat fails
// the test fails and the result is 0, as the struct starts zeroed.
unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SignInTest : public ::testing::Test {
  protected:
    // Declared first because the two members below are initialised from it.
    DriveHarness harness;
    HttpServer& server = harness.drive.server();
    const std::string password = harness.drive.options().password;
};

// A wrong type, a missing key or a failing status reads as signed out and does not throw, even
// when a 401 or 500 carries a true value.
TEST_F(SignInTest, SignedInReadsOnlyABooleanTrueAsSignedIn) {
    const struct {
        const char* name;
        Reply reply;
        bool expected;
    } cases[] = {
        {"true", Reply::json(200, {{"authed", true}}), true},
        {"false", Reply::json(200, {{"authed", false}}), false},
        {"missing", Reply::json(200, nlohmann::json::object()), false},
        {"string", Reply::json(200, {{"authed", "true"}}), false},
        {"401", Reply::json(401, {{"authed", true}, {"error", "Signed out"}}), false},
        {"500", Reply::json(500, {{"authed", true}}), false},
    };
    for (const auto& c : cases) {
        server.script("GET", "/api/me", {c.reply});
        EXPECT_EQ(API::signedIn(), c.expected) << c.name;
    }
}

// A drive that cannot answer is not a session that ended: asking for a password would not
// help, so the caller must hear which it is.
TEST_F(SignInTest, SignedInTellsAnUnreachableDriveFromASignedOutSession) {
    server.script("GET", "/api/me", {Reply::cut()});
    EXPECT_THROW(API::signedIn(), API::Unreachable);

    RefusingPort refusing;
    fixSettings(("http://127.0.0.1:" + std::to_string(refusing.port()) + "/").c_str());
    try {
        API::signedIn();
        ADD_FAILURE() << "a refused connection read as an answer";
    } catch (const API::Unreachable& error) {
        EXPECT_EQ(error.message, "Could not connect to the server.");
    }
}

TEST_F(SignInTest, RoundTripThroughTheDrive) {
    try {
        API::signIn("not " + password);
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const APIError& error) {
        EXPECT_EQ(error.message, "Wrong password");
        EXPECT_EQ(error.status, 401);
    }
    EXPECT_FALSE(API::signedIn());

    API::signIn(password);
    EXPECT_TRUE(API::signedIn());

    API::signOut();
    EXPECT_FALSE(API::signedIn());

    // The refused attempt is logged too, so the accepted sign-in is the second entry.
    auto logins = harness.drive.log().matching("POST", "/api/login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[1].json(), (nlohmann::json{{"password", password}}));
    auto logouts = harness.drive.log().matching("POST", "/api/logout");
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(logouts[0].body, "{}");
}

TEST_F(SignInTest, SendsThePasswordUnchangedAndTakesAnEmptyAnswerAsSuccess) {
    server.script("POST", "/api/login", {Reply::empty(200), Reply::empty(200)});
    API::signIn("");
    API::signIn("  padded\t");
    auto logins = harness.drive.log().matching("POST", "/api/login");
    ASSERT_EQ(logins.size(), 2u);
    EXPECT_EQ(logins[0].body, R"({"password":""})");
    // JSON escapes the tab, so this value is compared after parsing and not as raw text.
    EXPECT_EQ(logins[1].json()["password"], "  padded\t");
}

// Neither an error status nor a refused connection reaches the caller, and the 500 is not followed
// by a second attempt.
TEST_F(SignInTest, SignOutNeverReports) {
    server.script("POST", "/api/logout", {Reply::json(500, {{"error", "down"}})});
    EXPECT_NO_THROW(API::signOut());
    EXPECT_EQ(harness.drive.log().matching("POST", "/api/logout").size(), 1u);
    RefusingPort refusing;
    fixSettings(("http://127.0.0.1:" + std::to_string(refusing.port())).c_str());
    EXPECT_NO_THROW(API::signOut());
}

TEST_F(SignInTest, TheSessionCookieOutlivesTheSessionInAPrivateJar) {
    API::signIn(password);
    ASSERT_TRUE(API::signedIn());

    EXPECT_EQ(modeOf(harness.jar()), 0600u);
    EXPECT_EQ(modeOf(harness.jar().parent_path()), 0700u);
    EXPECT_NE(contents(harness.jar()).find("vezo_session"), std::string::npos);

    // A new session, as after a restart of the program, reads the jar.
    API::SessionOptions options = harness.session.options();
    // The same options name the same jar, so the cookie can come from nowhere but the file.
    API::Session restarted(options);
    API::SessionScope scope(restarted);
    EXPECT_TRUE(API::signedIn());
}

// The tray runs for days beside the command line, which signs in and out on its own.
TEST_F(SignInTest, ASignInOrOutByAnotherProgramIsSeenAtTheNextRequest) {
    API::Session other(harness.session.options());
    // Makes the other session current for one step; the scope's destructor brings back the
    // harness's session when the lambda returns.
    auto inOther = [&other](const std::function<void()>& step) {
        API::SessionScope scope(other);
        step();
    };
    // Asked before the other session signs in, so this session has already made a request without
    // the cookie and must notice that the jar changed since.
    EXPECT_FALSE(API::signedIn());
    inOther([&] { API::signIn(password); });
    EXPECT_TRUE(API::signedIn());
    inOther([] { API::signOut(); });
    EXPECT_FALSE(API::signedIn());

    // Our own writes are not taken for another program's.
    API::signIn(password);
    EXPECT_TRUE(API::signedIn());
    inOther([] { EXPECT_TRUE(API::signedIn()); });
}

TEST_F(SignInTest, CookiesWithoutAnExpiryAreNotWrittenToTheJar) {
    // This reply replaces the drive's own, so the sign-in sets no cookie but brief, which has
    // neither Expires nor Max-Age.
    server.script("POST", "/api/login",
                  {Reply::json(200, {{"ok", true}}).withHeader("Set-Cookie", "brief=1; Path=/")});
    API::signIn(password);
    API::get("api/me");
    auto me = harness.drive.log().matching("GET", "/api/me");
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0].cookie("brief"), "1");  // kept for this run
    EXPECT_EQ(contents(harness.jar()).find("brief"), std::string::npos);
}

}  // namespace
