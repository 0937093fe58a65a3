/*
 * Builds request addresses by plain text handling, with no check that the result is a valid URL.
 * One function fits a path into a base, and the other appends parameters to a finished address.
 */
#include "api/address.h"

#include "platform/percent_encoding.h"

namespace API {

std::string joinAddress(std::string_view base, std::string_view path) {
    std::string_view tail;
    if (auto cut = base.find_first_of("?#"); cut != std::string_view::npos) {
        tail = base.substr(cut);
        base = base.substr(0, cut);
    }
    // Strip slashes after the authority only: "http://" must keep its two.
    std::size_t authority = base.find("://");
    std::size_t keep = authority == std::string_view::npos ? 0 : authority + 3;
    while (base.size() > keep && base.back() == '/') base.remove_suffix(1);
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);

    std::string address(base);
    address += '/';
    address += path;
    address += tail;
    return address;
}

std::string withQuery(std::string address, const std::map<std::string, std::string>& query) {
    // An address that already has a query is continued: "p?a=1" with b=2 gives "p?a=1&b=2".
    char separator = address.find('?') == std::string::npos ? '?' : '&';
    for (const auto& [name, value] : query) {
        address += separator;
        address += platform::percentEncode(name);
        address += '=';
        address += platform::percentEncode(value);
        separator = '&';
    }
    return address;
}

}  // namespace API
