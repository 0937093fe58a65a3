/*
 * Decodes, checks, repairs, shortens and normalizes text that may be malformed UTF-8. decodeUtf8()
 * alone judges whether a sequence is well-formed, and isValidUtf8() and repairUtf8() walk the text
 * by the lengths it returns. utf8Prefix() and codePoints() look only at continuation bits, so
 * elideMiddle() checks validity before it counts.
 */
#include "platform/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace platform {

bool isUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::optional<CodePoint> decodeUtf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return CodePoint{lead, 1};
    std::size_t length;
    char32_t code;
    // The smallest value that needs this many bytes; anything below it is an overlong form. C0 80
    // decodes to 0, under 0x80, and is refused.
    char32_t least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if (!isUtf8Continuation(text[i])) return std::nullopt;
        // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
        code = (code << 6) | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return CodePoint{code, length};
}

bool isValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto c = decodeUtf8(text);
        if (!c) return false;
        text.remove_prefix(c->length);
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string repaired;
    repaired.reserve(text.size());
    while (!text.empty()) {
        const auto c = decodeUtf8(text);
        // A failure skips a single byte, so decoding resumes at the next one and no good character
        // is swallowed. A cut-off E2 82 becomes two U+FFFD.
        const std::size_t length = c ? c->length : 1;
        if (c) {
            repaired.append(text.substr(0, length));
        } else {
            repaired += "\uFFFD";
        }
        text.remove_prefix(length);
    }
    return repaired;
}

std::string_view utf8Prefix(std::string_view text, std::size_t bytes) {
    // Also keeps text[bytes] below in range. That is the first byte left out: while it continues a
    // sequence, the cut moves back, so a two-byte character cut to 1 byte gives an empty view.
    if (bytes >= text.size()) return text;
    while (bytes > 0 && isUtf8Continuation(text[bytes])) --bytes;
    return text.substr(0, bytes);
}

std::size_t codePoints(std::string_view text) {
    std::size_t count = 0;
    for (char byte : text) count += !isUtf8Continuation(byte);
    return count;
}

std::string elideMiddle(std::string_view text, std::size_t width) {
    if (width == 0 || !isValidUtf8(text) || codePoints(text) <= width) return std::string(text);
    // Where each code point starts.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isUtf8Continuation(text[i])) starts.push_back(i);
    }
    // The end of a name (its extension, a number) tells files apart more often than its start:
    // the tail gets the odd code point.
    const std::size_t kept = width - 1;
    // Width 6 on "abcdefghij" keeps 5: head 2, tail 3, giving "ab…hij".
    const std::size_t head = kept / 2;
    const std::size_t tail = kept - head;
    // Width 1 keeps nothing but the ellipsis; without the test for 0 the index would be one past
    // the end of `starts`.
    const std::size_t tailStart = tail == 0 ? text.size() : starts[starts.size() - tail];
    return std::string(text.substr(0, starts[head])) + "…" + std::string(text.substr(tailStart));
}

std::string nfc(std::string_view text) {
    utf8proc_uint8_t* normalized = nullptr;
    // The length is passed and UTF8PROC_NULLTERM is not set, so a zero byte does not end the text.
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                     static_cast<utf8proc_ssize_t>(text.size()), &normalized,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    // A negative length is an error code, which malformed text causes too.
    if (length < 0) return std::string(text);
    std::string form(reinterpret_cast<const char*>(normalized), static_cast<std::size_t>(length));
    // utf8proc_map allocates the buffer with malloc and leaves it to the caller to free.
    std::free(normalized);
    return form;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::string> otherNfc(std::string_view text) {
    if (isAscii(text)) return std::nullopt;
    std::string form = nfc(text);
    if (form == text) return std::nullopt;
    return form;
}

}  // namespace platform
