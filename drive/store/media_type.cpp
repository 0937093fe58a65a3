#include "drive/store/media_type.h"

#include "drive/common/limits.h"

#include <regex>

namespace drive {

std::string usableContentType(std::string_view declared) {
    // token "/" token *( ";" token "=" ( token / quoted-string ) ), without line breaks.
    static const std::regex pattern(
        R"(^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+)"
        R"((\s*;\s*[!#$%&'*+.^_`|~0-9A-Za-z-]+=([!#$%&'*+.^_`|~0-9A-Za-z-]+|"[^"\\\x00-\x1f\x7f]*"))*$)");
    if (declared.empty() || declared.size() > CONTENT_TYPE_MAX) return "application/octet-stream";
    std::string text(declared);
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f) return "application/octet-stream";
    }
    return std::regex_match(text, pattern) ? text : "application/octet-stream";
}

}  // namespace drive
