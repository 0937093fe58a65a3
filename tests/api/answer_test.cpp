/*
 * Checks how the status and body of a server's reply become either an APIError or an Answer, and
 * how an Answer is then read. The status alone decides between the two, and the body only supplies
 * the message or the keys. Reading is lenient: a key that is absent or has the wrong type yields
 * no value instead of throwing.
 */
#include "api/answer.h"

#include "api/api_error.h"
#include "api/request.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// From 300 upwards the reply is an error. Its message is the body's "error" when that is a string
// in an object, kept with its spaces; otherwise it is "HTTP" and the status, so {"error":42} with
// 500 gives "HTTP 500".
TEST(ReadAnswer, FollowsTheFailureTable) {
    const struct {
        std::int64_t status;
        const char* body;
        std::optional<const char*> error;  // none: success
    } cases[] = {
        {401, R"({"error":"Wrong password"})", "Wrong password"},
        {401, "<html><body>Unauthorized</body></html>", "HTTP 401"},
        {500, R"({"error":42})", "HTTP 500"},
        {500, R"({"error":{"text":"no"}})", "HTTP 500"},
        {502, "", "HTTP 502"},
        {404, R"(["error"])", "HTTP 404"},
        {300, R"({"error":" as written \u2014 kept "})", " as written \xe2\x80\x94 kept "},
        {200, "", std::nullopt},
        {200, "plain text", std::nullopt},
        {200, R"([{"authed":true}])", std::nullopt},
        {204, "", std::nullopt},
        {299, R"({"error":"ignored below 300"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        if (c.error) {
            try {
                API::readAnswer(c.status, c.body);
                ADD_FAILURE() << "no error";
            } catch (const APIError& error) {
                EXPECT_EQ(error.message, *c.error);
                EXPECT_EQ(error.status, c.status);
                EXPECT_EQ(error.description(), *c.error);
            }
        } else {
            API::Answer answer = API::readAnswer(c.status, c.body);
            // The successful rows whose body starts with a brace hold a key, so only they give a
            // filled Answer; for "" the character read is the terminating zero.
            EXPECT_EQ(answer.empty(), c.body[0] != '{');
        }
    }
}

TEST(Answer, ReadsKeysWithATypeCheck) {
    auto answer = API::Answer::parse(R"({
        "s": "text", "b": true, "i": 12, "big": 18446744073709551615, "f": 1.5,
        "o": {"k": "v"}, "ss": ["a", "b"], "mixed": ["a", 1], "os": [{"x": 1}, {}], "n": null
    })");
    EXPECT_EQ(answer.string("s"), "text");
    EXPECT_EQ(answer.boolean("b"), true);
    EXPECT_EQ(answer.integer("i"), 12);
    EXPECT_EQ(answer.number("f"), 1.5);
    EXPECT_EQ(answer.number("i"), 12.0);
    EXPECT_EQ(answer.object("o")->string("k"), "v");
    EXPECT_EQ(answer.strings("ss"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(answer.objects("os")->size(), 2u);

    // A key of the wrong type reads as absent.
    EXPECT_FALSE(answer.string("b"));
    EXPECT_FALSE(answer.boolean("s"));
    EXPECT_FALSE(answer.integer("f"));
    // 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit integer, so it reads as absent
    // instead of wrapping to -1.
    EXPECT_FALSE(answer.integer("big"));
    EXPECT_FALSE(answer.string("n"));
    // One element of another type makes the whole list absent; it is not shortened to the elements
    // that fit.
    EXPECT_FALSE(answer.strings("mixed"));
    EXPECT_FALSE(answer.objects("ss"));
    EXPECT_FALSE(answer.object("missing"));
    // Only contains() tells a key holding null from a missing one.
    EXPECT_TRUE(answer.contains("n"));
    EXPECT_FALSE(answer.contains("missing"));
}

TEST(Answer, IsEmptyForBodiesThatAreNotAnObject) {
    for (const char* body : {"", "  ", "nonsense", "[1,2]", "\"text\"", "3", "null", "{\"a\":"}) {
        EXPECT_TRUE(API::Answer::parse(body).empty()) << body;
        // The JSON behind an unusable body is an empty object, not null, even for an object that
        // was cut short.
        EXPECT_EQ(API::Answer::parse(body).json(), nlohmann::json::object()) << body;
    }
}

}  // namespace
