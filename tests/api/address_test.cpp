/*
 * Checks how request addresses are built: a base and a path joined into one address, then query
 * entries added to it.
 */
#include "api/address.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinAddress, PutsExactlyOneSlashBetweenBaseAndPathAndKeepsTheBasePath) {
    const struct {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"https://drive.example", "api/login", "https://drive.example/api/login"},
        {"https://drive.example/", "api/login", "https://drive.example/api/login"},
        {"https://drive.example/x", "api/login", "https://drive.example/x/api/login"},
        {"https://drive.example/x/", "api/login", "https://drive.example/x/api/login"},
        {"https://drive.example/x//", "/api/me", "https://drive.example/x/api/me"},
        {"http://127.0.0.1:8423/", "api/multipart/start",
         "http://127.0.0.1:8423/api/multipart/start"},
        {"https://drive.example/x?tenant=1", "api/me", "https://drive.example/x/api/me?tenant=1"},
    };
    // Slashes on both sides of the join collapse into one, so "/x//" and "/api/me" give
    // "/x/api/me"; a query on the base moves behind the joined path.
    for (const auto& c : cases) {
        EXPECT_EQ(API::joinAddress(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(WithQuery, AppendsEveryEntryEncodedAndNothingWhenEmpty) {
    EXPECT_EQ(API::withQuery("https://d/api/link", {}), "https://d/api/link");
    // The space becomes %20 and the ampersand %26, so a value cannot start another entry.
    EXPECT_EQ(API::withQuery("https://d/api/link", {{"days", "7"}, {"key", "a b&c"}}),
              "https://d/api/link?days=7&key=a%20b%26c");
    // An address that already has a query is extended with "&" instead of a second "?".
    EXPECT_EQ(API::withQuery("https://d/api/link?t=1", {{"k", "v"}}), "https://d/api/link?t=1&k=v");
}

}  // namespace
