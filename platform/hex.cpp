/*
 * Writes each byte as two digits, the high four bits first, so 0x2F gives "2f".
 */
#include "platform/hex.h"

namespace platform {

std::string hex(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += DIGITS[c >> 4];
        out += DIGITS[c & 15];
    }
    return out;
}

}  // namespace platform
