/*
 * Copies unreserved bytes and escapes the others one byte at a time, so a character of several
 * bytes gives several escapes: "é" in UTF-8 becomes "%C3%A9".
 */
#include "platform/percent_encoding.h"

namespace platform {

std::string percentEncode(std::string_view text, Slashes slashes) {
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    // Only a lower bound, as an escaped byte takes three characters.
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved || (slashes == Slashes::Keep && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += DIGITS[c >> 4];
            out += DIGITS[c & 15];
        }
    }
    return out;
}

}  // namespace platform
