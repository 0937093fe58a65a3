/*
 * Walks the name from the front, either copying a whole well-formed character or escaping a single
 * byte, so each round shortens the name and the loop ends.
 */
#include "platform/quoted_name.h"

#include "platform/utf8.h"

#include <cstdio>

namespace platform {

std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    while (!name.empty()) {
        const auto character = decodeUtf8(name);
        const auto c = static_cast<unsigned char>(name.front());
        char escape[8];
        if (c == '"' || c == '\\') {
            quoted.append({'\\', static_cast<char>(c)});
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (!character || c < 0x20 || c == 0x7F) {
            // Only this byte is consumed and decoding starts again at the next: the byte C3
            // followed by "a" gives "\xC3a".
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            quoted += escape;
        } else {
            quoted.append(name.substr(0, character->length));
            name.remove_prefix(character->length);
            continue;
        }
        name.remove_prefix(1);
    }
    return quoted + "\"";
}

}  // namespace platform
