/*
 * Reduces address text to one comparable form, groups addresses for counting, and finds the client
 * behind proxies. Parsing and printing go through inet_pton and inet_ntop, so different spellings
 * of one IPv6 address come out alike. The proxy walk relies on this: trust is a plain string
 * comparison, made on canonical text.
 */
#include "drive/common/network.h"

#include "platform/header_text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace drive {
namespace {

constexpr unsigned char MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<std::string> canonicalAddress(std::string_view text) {
    // inet_pton needs a terminated string, which a string_view does not promise.
    std::string address(text);
    char out[INET6_ADDRSTRLEN] = "";
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return ::inet_ntop(AF_INET, &v4, out, sizeof out);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
    if (std::memcmp(v6.s6_addr, MAPPED, sizeof MAPPED) == 0) {
        return ::inet_ntop(AF_INET, v6.s6_addr + 12, out, sizeof out);
    }
    return ::inet_ntop(AF_INET6, &v6, out, sizeof out);
}

std::string networkOf(std::string_view address) {
    std::string text(address);
    in6_addr v6{};
    // IPv4 text fails this parse and comes back unchanged, as does text that is no address.
    if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    char out[INET6_ADDRSTRLEN] = "";
    if (std::memcmp(v6.s6_addr, MAPPED, sizeof MAPPED) == 0) {
        ::inet_ntop(AF_INET, v6.s6_addr + 12, out, sizeof out);
        return out;
    }
    // Clears the low 64 bits: 2001:db8:1:2:3:4:5:6 gives 2001:db8:1:2::/64.
    std::memset(v6.s6_addr + 8, 0, 8);
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/64";
}

std::string forwardedClient(const std::string& peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<std::string>& trusted) {
    auto isTrusted = [&](const std::string& address) {
        return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
    };
    std::string client = canonicalAddress(peer).value_or(peer);
    if (!isTrusted(client)) return client;
    std::vector<std::string_view> entries;
    for (std::string_view value : forwardedFor) {
        while (true) {
            std::size_t comma = value.find(',');
            entries.push_back(platform::trim(value.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            value.remove_prefix(comma + 1);
        }
    }
    for (auto entry = entries.rbegin(); entry != entries.rend() && isTrusted(client); ++entry) {
        auto address = canonicalAddress(*entry);
        if (!address) break;
        client = *address;
    }
    return client;
}

}  // namespace drive
