/*
 * Decides whether a media type is one a browser might run or render, by reducing it to a bare
 * lowercase type and matching that against a list and the "+xml" suffix. Doubtful input counts as
 * active.
 */
#include "drive/s3/active_content.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace drive {

bool rendersActively(std::string_view contentType) {
    std::string type(contentType.substr(0, contentType.find(';')));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    // Text of nothing but blanks gives npos, which min turns into the full size, so the type
    // becomes empty and counts as active.
    type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
    if (type.empty() || type.find('/') == std::string::npos) return true;
    static constexpr std::array<std::string_view, 12> ACTIVE = {
        "text/html",       "application/xhtml+xml",  "image/svg+xml",
        "text/xml",        "application/xml",        "text/xsl",
        "text/javascript", "application/javascript", "application/x-javascript",
        "text/ecmascript", "application/ecmascript", "text/x-javascript",
    };
    if (std::find(ACTIVE.begin(), ACTIVE.end(), type) != ACTIVE.end()) return true;
    // Every "+xml" type (Atom, RSS, XSLT, MathML, ...) is XML a browser may render.
    return type.ends_with("+xml");
}

}  // namespace drive
