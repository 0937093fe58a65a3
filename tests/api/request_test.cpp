#include "api/request.h"

#include "api/api_error.h"
#include "main/settings.h"
#include "tests/support/drive_harness.h"
#include "tests/support/refusing_port.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

Reply answered(const DriveRequest&) { return Reply::json(200, {{"ok", true}}); }

class RequestTest : public ::testing::Test {
  protected:
    DriveHarness harness;
    HttpServer& server = harness.drive.server();
    const RequestLog& log = harness.drive.log();
};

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

TEST_F(RequestTest, AnswersOverHttpFollowTheFailureTable) {
    const struct {
        const char* name;
        Reply reply;
        std::optional<const char*> error;
        std::int64_t status;
    } cases[] = {
        {"json error", Reply::json(401, {{"error", "Session ended"}}), "Session ended", 401},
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

TEST_F(RequestTest, RequestsGoUnderTheBasePathWithOrWithoutATrailingSlash) {
    server.route("GET", "/x/api/me", answered);
    for (const char* base : {"/x", "/x/"}) {
        fixSettings((server.origin() + base).c_str());
        API::get("api/me");
    }
    EXPECT_EQ(log.count("GET", "/x/api/me"), 2u);
}

TEST_F(RequestTest, JsonThatCannotBeWrittenThrowsTheWritersErrorAndSendsNothing) {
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
