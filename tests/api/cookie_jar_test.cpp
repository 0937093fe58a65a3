/*
 * Runs a table of cases through API::cookie_jar::sessionToken, each pairing jar lines and an
 * address with the token expected, or with none. The line() helper builds well-formed jar lines,
 * while the header, broken-expiry and too-few-fields cases spell theirs out because it cannot
 * produce them. The current time is passed in as NOW, so the results do not depend on when the
 * test runs.
 */
#include "api/cookie_jar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The expiry edge is tested with this exact value: a cookie that expires at NOW already counts as
// expired, while the default of NOW + 60 is still good.
constexpr std::int64_t NOW = 1'800'000'000;

// A cookie line as libcurl lists it.
std::string line(const std::string& domain, const std::string& path, const std::string& name,
                 const std::string& value, std::int64_t expires = NOW + 60, bool secure = false,
                 bool subdomains = false, bool httpOnly = true) {
    // The fields are written in the jar's order, not the parameters': domain, subdomain flag,
    // path, secure flag, expiry, name, value. The HttpOnly mark is glued to the domain without a
    // tab, so such a line starts with # and still holds a cookie, unlike the header line.
    return (httpOnly ? "#HttpOnly_" : "") + domain + "\t" + (subdomains ? "TRUE" : "FALSE") + "\t" +
           path + "\t" + (secure ? "TRUE" : "FALSE") + "\t" + std::to_string(expires) + "\t" +
           name + "\t" + value;
}

// Which session cookie a request to the drive's address would carry: the one that says a session
// may be open, with no request made.
TEST(CookieJar, SessionTokenIsTheDrivesSessionCookieForItsAddress) {
    const std::string local = "http://127.0.0.1:8423/";
    const struct {
        const char* what;
        // Order matters where several cookies match: the longest-path case lists "/" before
        // "/drive/", so taking the first match would give "root" instead of "drive".
        std::vector<std::string> lines;
        std::string address;
        // No value means no usable session; a cookie with an empty value expects this too, not an
        // empty string.
        std::optional<std::string> token;
    } cases[] = {
        {"the drive's", {line("127.0.0.1", "/", "vezo_session", "t")}, local, "t"},
        {"not HttpOnly",
         {line("127.0.0.1", "/", "vezo_session", "t", NOW + 60, false, false, false)},
         local,
         "t"},
        {"any port", {line("127.0.0.1", "/", "vezo_session", "t")}, "http://127.0.0.1:9/", "t"},
        {"none", {}, local, std::nullopt},
        {"the jar's header only", {"# Netscape HTTP Cookie File"}, local, std::nullopt},
        {"another host", {line("127.0.0.2", "/", "vezo_session", "t")}, local, std::nullopt},
        {"the browser mark", {line("127.0.0.1", "/", "vezo_device", "m")}, local, std::nullopt},
        {"another name", {line("127.0.0.1", "/", "session", "t")}, local, std::nullopt},
        {"empty", {line("127.0.0.1", "/", "vezo_session", "")}, local, std::nullopt},
        {"expired", {line("127.0.0.1", "/", "vezo_session", "t", NOW)}, local, std::nullopt},
        {"of this run", {line("127.0.0.1", "/", "vezo_session", "t", 0)}, local, "t"},
        {"broken expiry",
         {"127.0.0.1\tFALSE\t/\tFALSE\tsoon\tvezo_session\tt"},
         local,
         std::nullopt},
        {"too few fields", {"127.0.0.1\tFALSE\t/\tFALSE\t0\tvezo_session"}, local, std::nullopt},
        {"secure over http",
         {line("drive.example", "/", "__Host-vezo_session", "t", NOW + 60, true)},
         "http://drive.example/",
         std::nullopt},
        {"secure over https",
         {line("drive.example", "/", "__Host-vezo_session", "t", NOW + 60, true)},
         "https://Drive.Example/",
         "t"},
        {"below the drive's path",
         {line("example.org", "/drive/", "vezo_session", "t")},
         "https://example.org/drive/",
         "t"},
        {"the path without its slash",
         {line("example.org", "/drive", "vezo_session", "t")},
         "https://example.org/drive/x",
         "t"},
        {"another path",
         {line("example.org", "/drive/", "vezo_session", "t")},
         "https://example.org/other/",
         std::nullopt},
        {"a path that only starts the same",
         {line("example.org", "/drive", "vezo_session", "t")},
         "https://example.org/drivers/",
         std::nullopt},
        {"the longest path first",
         {line("example.org", "/", "vezo_session", "root"),
          line("example.org", "/drive/", "vezo_session", "drive")},
         "https://example.org/drive/",
         "drive"},
        {"for subdomains",
         {line(".example.org", "/", "vezo_session", "t", NOW + 60, false, true)},
         "http://drive.example.org/",
         "t"},
        {"a host-only cookie of the parent",
         {line("example.org", "/", "vezo_session", "t")},
         "http://drive.example.org/",
         std::nullopt},
        {"a name that only ends the same",
         {line(".example.org", "/", "vezo_session", "t", NOW + 60, false, true)},
         "http://badexample.org/",
         std::nullopt},
        {"IPv6", {line("::1", "/", "vezo_session", "t")}, "http://[::1]:8423/", "t"},
        {"user and query",
         {line("drive.example", "/", "vezo_session", "t")},
         "http://me@drive.example:80?x#y",
         "t"},
        {"not an address",
         {line("127.0.0.1", "/", "vezo_session", "t")},
         "127.0.0.1",
         std::nullopt},
    };
    // Paths match by whole segments: "/drive" covers "/drive/x" but not "/drivers/". Likewise
    // ".example.org" with the subdomain flag covers drive.example.org but not badexample.org.
    for (const auto& c : cases) {
        // EXPECT_EQ lets the remaining cases run after a mismatch, and the label tells which row
        // failed.
        EXPECT_EQ(API::cookie_jar::sessionToken(c.lines, c.address, NOW), c.token) << c.what;
    }
}

}  // namespace
