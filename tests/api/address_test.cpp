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
    for (const auto& c : cases) {
        EXPECT_EQ(API::joinAddress(c.base, c.path), c.expected) << c.base << " + " << c.path;
    }
}

TEST(PercentEncode, LeavesOnlyUnreservedCharactersAsTheyAre) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"Az09-._~", "Az09-._~"},
        {"a b", "a%20b"},
        {"a&b=c", "a%26b%3Dc"},
        {"Vezo/2024-05-01 10.00/a.txt", "Vezo%2F2024-05-01%2010.00%2Fa.txt"},
        {"+?#%", "%2B%3F%23%25"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},  // "été"
    };
    for (const auto& c : cases) EXPECT_EQ(API::percentEncode(c.text), c.expected) << c.text;
}

TEST(WithQuery, AppendsEveryEntryEncodedAndNothingWhenEmpty) {
    EXPECT_EQ(API::withQuery("https://d/api/link", {}), "https://d/api/link");
    EXPECT_EQ(API::withQuery("https://d/api/link", {{"days", "7"}, {"key", "a b&c"}}),
              "https://d/api/link?days=7&key=a%20b%26c");
    EXPECT_EQ(API::withQuery("https://d/api/link?t=1", {{"k", "v"}}), "https://d/api/link?t=1&k=v");
}

}  // namespace
