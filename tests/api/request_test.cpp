/*
 * Sends requests through the API functions to a local test server and checks both sides: what
 * arrived, from the request log, and what the caller got back or caught. Covered are the choice of
 * method and body, query encoding, redirects, compression and size limits, the base path and
 * transport failures. The address requests go to is a global setting, which a harness points at
 * its drive and fixSettings replaces. An error with status 0 means there was no usable HTTP
 * answer; otherwise it carries the server's status.
 */
#include "api/request.h"

#include "api/api_error.h"
#include "api/redirect.h"
#include "api/sign_in.h"
#include "main/settings.h"
#include "tests/support/drive_harness.h"
#include "tests/support/refusing_port.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>

namespace {

Reply answered(const DriveRequest&) { return Reply::json(200, {{"ok", true}}); }

class RequestTest : public ::testing::Test {
  protected:
    DriveHarness harness;
    HttpServer& server = harness.drive.server();
    const RequestLog& log = harness.drive.log();
};

// Passing a body is what makes the call a POST, even if the object is empty.
TEST_F(RequestTest, CallWithAnEmptyMappingPostsExactlyTwoBraces) {
    server.route("POST", "/api/thing", answered);
    EXPECT_EQ(API::call("api/thing", nlohmann::json::object()).boolean("ok"), true);
    auto sent = log.matching("POST", "/api/thing");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "{}");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(RequestTest, CallWithoutABodyIsAPlainGet) {
    EXPECT_EQ(API::call("api/me").boolean("authed"), false);
    auto sent = log.matching("GET", "/api/me");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "");
    EXPECT_FALSE(sent[0].header("Content-Type"));
}

// Entries go out sorted by name, so days precedes key although key is given first. The slash, the
// ampersand, the equals sign and each byte of the UTF-8 letters are escaped, and decoding gives
// back the same key.
TEST_F(RequestTest, GetSendsEveryQueryValueIntactAndNoQueryWhenEmpty) {
    server.route("GET", "/api/link", answered);
    const std::string key = "Vezo/a b&c=d/\xc3\xa9t\xc3\xa9.txt";
    API::get("api/link", {{"key", key}, {"days", "7"}});
    API::get("api/link");
    auto sent = log.matching("GET", "/api/link");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/api/link?days=7&key=Vezo%2Fa%20b%26c%3Dd%2F%C3%A9t%C3%A9.txt");
    EXPECT_EQ(sent[0].query, (std::map<std::string, std::string>{{"days", "7"}, {"key", key}}));
    EXPECT_EQ(sent[1].target, "/api/link");
}

// Escape sequences are removed from an error text as a whole, with their parameters: the title
// sequence up to \x07, "[2J" and "[0m" all vanish and leave "Session ended". The 302 has no
// Location, so it ends as a plain failure.
TEST_F(RequestTest, AnswersOverHttpFollowTheFailureTable) {
    const struct {
        const char* name;
        Reply reply;
        std::optional<const char*> error;
        std::int64_t status;
    } cases[] = {
        {"json error", Reply::json(401, {{"error", "Session ended"}}), "Session ended", 401},
        {"error with terminal controls",
         Reply::json(401, {{"error", "\x1b]0;owned\x07Session\x1b[2J ended\x1b[0m"}}),
         "Session ended", 401},
        {"html", Reply::text(401, "<html>Unauthorized</html>", "text/html"), "HTTP 401", 401},
        {"numeric error", Reply::json(500, {{"error", 7}}), "HTTP 500", 500},
        {"redirect not followed", Reply::empty(302), "HTTP 302", 302},
        {"empty 200", Reply::empty(200), std::nullopt, 200},
        {"text 200", Reply::text(200, "fine"), std::nullopt, 200},
        {"array 200", Reply::json(200, {1, 2}), std::nullopt, 200},
        {"204", Reply::empty(204), std::nullopt, 204},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/api/x", {c.reply});
        try {
            EXPECT_TRUE(API::get("api/x").empty());
            // Reaching this line means nothing was thrown, so the row must not expect an error.
            // The catch block checks the reverse before it reads the expected message.
            EXPECT_FALSE(c.error);
        } catch (const APIError& error) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error.message, *c.error);
            EXPECT_EQ(error.status, c.status);
        }
    }
}

TEST_F(RequestTest, FollowsRedirectsTheServerSends) {
    server.script("GET", "/api/old", {Reply::empty(307).withHeader("Location", "/api/me")});
    EXPECT_EQ(API::get("api/old").boolean("authed"), false);
    EXPECT_EQ(log.count("GET", "/api/me"), 1u);
}

TEST_F(RequestTest, RedirectsAreFollowedOnlyWithinTheDrivesOrigin) {
    HttpServer elsewhere;
    // The password must never reach another origin, whatever the status asks for.
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        server.script(
            "POST", "/api/login",
            {Reply::empty(status).withHeader("Location", elsewhere.origin() + "/api/login")});
        try {
            API::signIn("open sesame");
            ADD_FAILURE() << "signed in";
        } catch (const APIError& error) {
            // A redirect that is not followed surfaces as a failure with its own status, here as
            // "HTTP 307" for 307.
            EXPECT_EQ(error.message, "HTTP " + std::to_string(status));
            EXPECT_EQ(error.status, status);
        }
    }
    EXPECT_TRUE(elsewhere.log().all().empty());

    // Within the origin, 307 and 308 send the same request again; 303 asks for a GET.
    for (int status : {307, 308}) {
        server.script("POST", "/api/moved",
                      {Reply::empty(status).withHeader("Location", "/api/login")});
        API::call("api/moved", nlohmann::json{{"password", "open sesame"}});
    }
    auto logins = log.matching("POST", "/api/login");
    // Five logins were answered with a redirect elsewhere, and two more came in through
    // /api/moved. The latter have indexes 5 and 6 and must still carry the password in their body.
    ASSERT_EQ(logins.size(), 7u);
    for (std::size_t i : {5u, 6u}) {
        EXPECT_EQ(logins[i].json(), (nlohmann::json{{"password", "open sesame"}}));
    }
    server.script("POST", "/api/see-other",
                  {Reply::empty(303).withHeader("Location", server.origin() + "/api/me")});
    // The two redirected logins reached the drive's own handler, so the session is signed in by
    // now. After the 303 the request has neither the body nor its content type.
    EXPECT_EQ(API::call("api/see-other", nlohmann::json::object()).boolean("authed"), true);
    auto asked = log.matching("GET", "/api/me");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].body, "");
    EXPECT_FALSE(asked[0].header("Content-Type"));
}

// Scheme and host compare without regard to case, and a missing port equals the scheme's default,
// so ":443" matches plain https. The host must match as a whole: one that merely begins with
// "drive.example" is another origin. Text that is no address matches nothing.
TEST(SameOrigin, NeedsTheSameSchemeHostAndPort) {
    const struct {
        const char* to;
        bool same;
    } cases[] = {
        {"https://drive.example/api/login", true},
        {"HTTPS://Drive.Example:443/other?x=1", true},
        {"http://drive.example/api/login", false},
        {"https://drive.example:8443/api/login", false},
        {"https://evil.example/api/login", false},
        {"https://drive.example.evil.example/", false},
        {"not an address", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(API::sameOrigin("https://drive.example/api/old", c.to), c.same) << c.to;
    }
}

std::string gzipped(const std::string& bytes) {
    z_stream stream{};
    // Adding 16 to the window bits of 15 makes zlib write a gzip header and trailer instead of its
    // own format.
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // The buffer has to hold the whole result, because the single deflate call below must finish
    // the stream; the unused tail is cut off afterwards.
    std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A JSON answer of exactly `size` bytes.
std::string jsonOfSize(std::size_t size) {
    // The text around the filler takes 8 bytes, 6 before it and 2 after. A size below 8 would wrap
    // around, as the type is unsigned.
    return "{\"s\":\"" + std::string(size - 8, 'x') + "\"}";
}

// Exactly 4 MiB is accepted and one byte more is not. The limit counts unpacked bytes: a run of
// one letter shrinks to a few KiB under gzip and is still refused. It also takes precedence over
// the status, so an oversized 500 is reported as too large, with status 0.
TEST_F(RequestTest, AsksForGzipAloneAndRefusesOtherCodingsAndAnswersOverFourMiB) {
    constexpr std::size_t LIMIT = 4 * 1024 * 1024;
    const char* tooLarge = "The server's answer was too large to read.";
    const struct {
        const char* name;
        Reply reply;
        std::optional<const char*> error;
    } cases[] = {
        {"4 MiB", Reply::text(200, jsonOfSize(LIMIT)), std::nullopt},
        {"a byte more", Reply::text(200, jsonOfSize(LIMIT + 1)), tooLarge},
        {"a large failure", Reply::text(500, jsonOfSize(LIMIT + 1)), tooLarge},
        {"gzip", Reply::text(200, gzipped(R"({"s":"x"})")).withHeader("Content-Encoding", "gzip"),
         std::nullopt},
        {"gzip that unpacks beyond the limit",
         Reply::text(200, gzipped(jsonOfSize(LIMIT + 1))).withHeader("Content-Encoding", "gzip"),
         tooLarge},
        {"a coding not asked for",
         Reply::text(200, "\x0b\x02\x80{}\x03").withHeader("Content-Encoding", "br"),
         "The server sent an answer that could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("GET", "/api/x", {c.reply});
        try {
            EXPECT_TRUE(API::get("api/x").string("s"));
            EXPECT_FALSE(c.error);
        } catch (const APIError& error) {
            ASSERT_TRUE(c.error);
            EXPECT_EQ(error.message, *c.error);
            EXPECT_EQ(error.status, 0);
        }
    }
    for (const auto& sent : log.all()) EXPECT_EQ(sent.header("Accept-Encoding"), "gzip");
}

TEST_F(RequestTest, RequestsGoUnderTheBasePathWithOrWithoutATrailingSlash) {
    server.route("GET", "/x/api/me", answered);
    for (const char* base : {"/x", "/x/"}) {
        // Replaces the base address the harness had set. Both spellings must lead to the same
        // path, without a doubled slash.
        fixSettings((server.origin() + base).c_str());
        API::get("api/me");
    }
    EXPECT_EQ(log.count("GET", "/x/api/me"), 2u);
}

TEST_F(RequestTest, JsonThatCannotBeWrittenThrowsTheWritersErrorAndSendsNothing) {
    // The byte 0xff is never valid in UTF-8, so writing the JSON throws before a connection is
    // used. The library's exception comes through as it is, not as an APIError.
    EXPECT_THROW(API::call("api/x", nlohmann::json{{"name", "\xff"}}), nlohmann::json::exception);
    EXPECT_TRUE(log.all().empty());
}

TEST(RequestTransport, FailuresHaveStatusZeroAndAReadableMessage) {
    RefusingPort refusing;
    DriveHarness harness({}, /*stallSeconds=*/1);
    harness.drive.server().script("GET", "/api/me", {Reply::held()});
    const struct {
        std::string base;
        const char* message;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/",
         "Could not connect to the server."},
        // Accepts and then says nothing: ends once no byte has moved for the stall limit.
        {harness.drive.base(), "The request timed out."},
    };
    for (const auto& c : cases) {
        fixSettings(c.base.c_str());
        try {
            API::get("api/me");
            ADD_FAILURE() << c.base << " answered";
        } catch (const APIError& error) {
            EXPECT_EQ(error.status, 0);
            EXPECT_EQ(error.message, c.message);
        }
    }
}

TEST(RequestTransport, ASlowAnswerThatKeepsMovingIsNotCutOff) {
    // libcurl measures speed once per wall-clock second, so the limit leaves a second to spare.
    DriveHarness harness({}, /*stallSeconds=*/2);
    Reply slow = Reply::json(200, {{"authed", true}});  // 15 bytes
    slow.trickle = std::chrono::milliseconds(200);      // 3 seconds in all
    harness.drive.server().script("GET", "/api/me", {slow});
    EXPECT_EQ(API::get("api/me").boolean("authed"), true);
}

}  // namespace
