/*
 * Creates, filters and replaces the cookie file. All writing goes through one atomic replacement,
 * and text only builds the content, so a caller passes its result on to write.
 */
#include "api/cookie_jar.h"

#include "platform/atomic_file.h"
#include "platform/xdg.h"

#include <string_view>

namespace API::cookie_jar {
namespace {

constexpr std::string_view HEADER = "# Netscape HTTP Cookie File\n";

// Fields of a cookie line: domain, subdomains, path, secure, expiry, name, value.
bool hasExpiry(std::string_view line) {
    // Steps past four tabs to reach the fifth field; a line with fewer tabs has no expiry.
    std::size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        start = line.find('\t', start);
        if (start == std::string_view::npos) return false;
        ++start;
    }
    std::string_view expiry = line.substr(start, line.find('\t', start) - start);
    // Zero marks a cookie that ends with the session.
    return !expiry.empty() && expiry != "0";
}

}  // namespace

void prepare(const std::filesystem::path& jar) {
    platform::ensurePrivateDir(jar.parent_path());
    // An existing jar is left as it is, so its cookies survive.
    if (!std::filesystem::exists(jar)) write(jar, std::string(HEADER));
}

std::string text(const std::vector<std::string>& cookieLines) {
    std::string out(HEADER);
    for (const auto& line : cookieLines) {
        if (!hasExpiry(line)) continue;
        out += line;
        out += '\n';
    }
    return out;
}

void write(const std::filesystem::path& jar, const std::string& text) {
    platform::writeFileAtomically(jar, text);
}

}  // namespace API::cookie_jar
