/*
 * Cuts an absolute address into scheme, authority, path and rest by position alone, with no
 * percent-decoding; isHttpUrl then judges the pieces.
 */
#include "drive/common/url_parts.h"

#include <algorithm>
#include <cctype>

namespace drive {

std::optional<UrlParts> splitUrl(std::string_view url) {
    std::size_t colon = url.find("://");
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    UrlParts parts;
    for (char c : url.substr(0, colon)) {
        if (!std::isalpha(static_cast<unsigned char>(c))) return std::nullopt;
        parts.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string_view after = url.substr(colon + 3);
    std::size_t pathAt = std::min(after.find_first_of("/?#"), after.size());
    std::size_t restAt = std::min(after.find_first_of("?#"), after.size());
    parts.authority = after.substr(0, pathAt);
    parts.path = after.substr(pathAt, restAt - pathAt);
    parts.rest = after.substr(restAt);
    return parts;
}

bool isHttpUrl(const UrlParts& parts) {
    if (parts.scheme != "http" && parts.scheme != "https") return false;
    return !parts.authority.empty() &&
           std::none_of(parts.authority.begin(), parts.authority.end(), [](char c) {
               return c == '@' || std::isspace(static_cast<unsigned char>(c)) ||
                      std::iscntrl(static_cast<unsigned char>(c));
           });
}

}  // namespace drive
