// What one request's answer changes in the session's cookies, and nothing else.
#include "api/cookie_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Builds one line of the Netscape cookie file format, seven fields split by tabs: domain,
// subdomain flag, path, secure flag, expiry, name and value. The prefix #HttpOnly_ on the domain
// is how libcurl marks a cookie that scripts cannot read.
std::string cookie(const std::string& name, const std::string& value,
                   const std::string& domain = "#HttpOnly_127.0.0.1",
                   const std::string& path = "/") {
    return domain + "\tFALSE\t" + path + "\tFALSE\t1900000000\t" + name + "\t" + value;
}

// Merging applies the difference between sent and received to the store as it is now. With session
// sent, and session and device received, a store that has gained other ends as session, other,
// device: other was not sent, so its absence from the answer is no removal.
TEST(CookieLines, AnAnswerChangesOnlyTheCookiesItSets) {
    const std::string session = cookie("vezo_session", "one");
    const std::string device = cookie("vezo_device", "mark");
    const std::string other = cookie("other", "meanwhile");
    const struct {
        const char* what;
        Lines store, sent, received, expected;
    } cases[] = {
        {"nothing changed", {session}, {session}, {session}, {session}},
        {"a first cookie", {}, {}, {session}, {session}},
        {"a new value",
         {session},
         {session},
         {cookie("vezo_session", "two")},
         {cookie("vezo_session", "two")}},
        {"cleared", {session, device}, {session, device}, {device}, {device}},
        {"set by another request meanwhile",
         {session, other},
         {session},
         {session, device},
         {session, other, device}},
        {"changed by another request before this one cleared it",
         {cookie("vezo_session", "newer")},
         {session},
         {},
         {cookie("vezo_session", "newer")}},
        {"the same name on another path is another cookie",
         {session},
         {session},
         {session, cookie("vezo_session", "deep", "#HttpOnly_127.0.0.1", "/sub/")},
         {session, cookie("vezo_session", "deep", "#HttpOnly_127.0.0.1", "/sub/")}},
        {"readable by scripts now, the same cookie",
         {session},
         {session},
         {cookie("vezo_session", "one", "127.0.0.1")},
         {cookie("vezo_session", "one", "127.0.0.1")}},
    };
    for (const auto& c : cases) {
        // Vectors compare in order, so a cookie new to the store must come after those already
        // there.
        EXPECT_EQ(API::cookie_lines::merge(c.store, c.sent, c.received), c.expected) << c.what;
    }
}

}  // namespace
