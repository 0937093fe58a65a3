/*
 * Keeps cookies in a private file and picks out the session value that a request would carry.
 * prepare sets up the folder and a jar holding just the header, text builds jar content from
 * cookie lines, and write replaces the file with it. sessionToken touches no file: it splits the
 * address with targetOf, then tests each line's name, domain, path, secure flag and expiry against
 * the result. Cookie lines are tab-separated text throughout, and nothing is cached between calls.
 */
#include "api/cookie_jar.h"

#include "platform/atomic_file.h"
#include "platform/xdg.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace API::cookie_jar {
namespace {

constexpr std::string_view HEADER = "# Netscape HTTP Cookie File\n";

// Fields of a cookie line: domain, subdomains, path, secure, expiry, name, value.
bool hasExpiry(std::string_view line) {
    std::size_t start = 0;
    // Steps past four tabs to the fifth field, the expiry. A line with fewer tabs counts as having
    // none, so text() leaves it out.
    for (int field = 0; field < 4; ++field) {
        start = line.find('\t', start);
        if (start == std::string_view::npos) return false;
        ++start;
    }
    std::string_view expiry = line.substr(start, line.find('\t', start) - start);
    return !expiry.empty() && expiry != "0";
}

std::string lowered(std::string_view text) {
    std::string out(text);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast to unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A host as cookies name it: lower case, an IPv6 address without its brackets.
std::string cookieHost(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return lowered(host);
}

struct Target {
    bool https = false;
    std::string host;
    std::string path;
};

std::optional<Target> targetOf(std::string_view address) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Target target;
    target.https = lowered(address.substr(0, schemeEnd)) == "https";
    std::string_view rest = address.substr(schemeEnd + 3);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, authorityEnd);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    // The port, after the last ":" that is not inside an IPv6 address's brackets.
    const std::size_t colon = authority.rfind(':');
    // With "[::1]:8080" no bracket follows the last colon, so the port is cut; with "[::1]" one
    // does, and the host stays whole.
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    target.host = cookieHost(authority);
    std::string_view path = rest.substr(authorityEnd);
    path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
    // An address without a path counts as "/", so that a cookie for "/" matches it.
    target.path = path.empty() ? "/" : std::string(path);
    if (target.host.empty()) return std::nullopt;
    return target;
}

// RFC 6265, 5.1.4: the cookie's path is the request's, or a prefix of it that ends at a "/".
bool pathMatches(const std::string& requestPath, std::string_view cookiePath) {
    if (!requestPath.starts_with(cookiePath)) return false;
    // Cookie path "/a" matches "/a" and "/a/b" but not "/ab". The size test comes first, which
    // keeps the index below within the request path.
    return requestPath.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           requestPath[cookiePath.size()] == '/';
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        // Without a further tab, `tab` is npos and the length is larger than what remains, so
        // substr takes the rest. Empty fields are kept, and callers can rely on fixed positions.
        out.push_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos) return out;
        start = tab + 1;
    }
}

}  // namespace

std::optional<std::string> sessionToken(const std::vector<std::string>& cookieLines,
                                        const std::string& address, std::int64_t now) {
    const auto target = targetOf(address);
    if (!target) return std::nullopt;
    static constexpr std::string_view HTTP_ONLY = "#HttpOnly_";
    std::optional<std::string> found;
    std::size_t foundPath = 0;
    for (std::string_view line : cookieLines) {
        // This test must come before the one for "#", since an HttpOnly cookie would otherwise be
        // skipped as a comment.
        if (line.starts_with(HTTP_ONLY)) {
            line.remove_prefix(HTTP_ONLY.size());
        } else if (line.starts_with('#')) {
            continue;
        }
        const std::vector<std::string_view> f = fields(line);
        // Exactly six tabs are required; a value that itself held a tab would make eight fields
        // and drop the line.
        if (f.size() != 7) continue;
        const std::string_view name = f[5];
        if (name != SESSION_COOKIE && name != "__Host-" + SESSION_COOKIE) continue;
        if (f[6].empty()) continue;
        std::string domain = cookieHost(f[0]);
        const bool subdomains = f[1] == "TRUE";
        if (subdomains && domain.starts_with('.')) domain.erase(0, 1);
        // The added dot makes the suffix match whole labels: domain "b.c" takes host "a.b.c" but
        // not "ab.c".
        const bool hostMatches =
            target->host == domain || (subdomains && target->host.ends_with("." + domain));
        if (!hostMatches || !pathMatches(target->path, f[2])) continue;
        if (f[3] == "TRUE" && !target->https) continue;
        const std::string expiry(f[4]);
        char* end = nullptr;
        const long long expires = std::strtoll(expiry.c_str(), &end, 10);
        // strtoll stops at the first character it cannot use, so anything left over rejects the
        // line. Empty text needs its own test because it leaves nothing over. An expiry equal to
        // `now` has already passed.
        if (expiry.empty() || *end != '\0' || (expires != 0 && expires <= now)) continue;
        // The comparison is strict, so of two matching cookies with equally long paths the one
        // listed first wins.
        if (!found || f[2].size() > foundPath) {
            found = std::string(f[6]);
            foundPath = f[2].size();
        }
    }
    return found;
}

void prepare(const std::filesystem::path& jar) {
    platform::ensurePrivateDir(jar.parent_path());
    // An existing jar is left untouched, which keeps the cookies of earlier runs.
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
