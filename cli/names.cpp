/*
 * Checks, repairs and quotes byte strings by walking them one UTF-8 sequence at a time. Each
 * public function asks sequenceLength about the front of the text and drops what it has dealt
 * with. On a length of 0 the check fails at once, while the other two handle a single byte and try
 * again at the next. sequenceLength reads the first byte unchecked, so its text must not be empty;
 * the loop conditions see to that.
 */
#include "cli/names.h"

#include <cstdint>
#include <cstdio>

namespace cli {
namespace {

// The length of the valid UTF-8 sequence at the front of `text`, or 0 when it starts with a byte
// that begins none: overlong forms, surrogates and code points above U+10FFFF are refused.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length;
    std::uint32_t code;
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, and
    // is refused as overlong.
    std::uint32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Refuses a sequence cut off by the end of the text before the loop can read past it.
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) {
            repaired += "\uFFFD";
            // Dropping one byte keeps whatever valid text follows: E2 82 61 becomes two U+FFFD and
            // then "a".
            text.remove_prefix(1);
        } else {
            repaired.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return repaired;
}

std::string quotedName(std::string_view name) {
    std::string quoted = "\"";
    while (!name.empty()) {
        const std::size_t length = sequenceLength(name);
        // Unsigned, so that 0xFF prints as two hex digits; a negative char would be widened to
        // eight and cut off by the buffer.
        const auto c = static_cast<std::uint8_t>(name.front());
        char escape[8];
        if (c == '"' || c == '\\') {
            quoted.append({'\\', static_cast<char>(c)});
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            quoted += escape;
        } else {
            quoted.append(name.substr(0, length));
            name.remove_prefix(length);
            // The whole sequence is already removed, so the single-byte step below must be
            // skipped.
            continue;
        }
        name.remove_prefix(1);
    }
    return quoted + "\"";
}

}  // namespace cli
