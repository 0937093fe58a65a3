/*
 * Decides which declared media type may be kept, by reading it from front to back. The take
 * functions each remove what they recognise from the front of the view and say whether they did;
 * wellFormed chains them and accepts when nothing is left over.
 */
#include "drive/store/media_type.h"

#include "drive/common/limits.h"

#include <cstring>

namespace drive {
namespace {

bool tokenChar(char c) {
    // strchr also finds the terminating zero of its list, so '\0' is ruled out first.
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c != '\0' && std::strchr("!#$%&'*+.^_`|~-", c) != nullptr);
}

// Takes a non-empty token off the front of the text.
bool takeToken(std::string_view& text) {
    std::size_t length = 0;
    while (length < text.size() && tokenChar(text[length])) ++length;
    text.remove_prefix(length);
    return length > 0;
}

bool take(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

void skipBlanks(std::string_view& text) {
    while (take(text, ' ')) {
    }
}

// A quoted string without escapes: '"', anything but '"' and '\', '"'.
bool takeQuoted(std::string_view& text) {
    if (!take(text, '"')) return false;
    std::size_t end = text.find_first_of("\"\\");
    if (end == std::string_view::npos || text[end] != '"') return false;
    text.remove_prefix(end + 1);
    return true;
}

// token "/" token *( *" " ";" *" " token "=" ( token / quoted-string ) )
bool wellFormed(std::string_view text) {
    if (!takeToken(text) || !take(text, '/') || !takeToken(text)) return false;
    while (!text.empty()) {
        skipBlanks(text);
        if (!take(text, ';')) return false;
        skipBlanks(text);
        if (!takeToken(text) || !take(text, '=')) return false;
        // A failed takeToken has removed nothing, so takeQuoted still sees the value from its
        // start.
        if (!takeToken(text) && !takeQuoted(text)) return false;
    }
    return true;
}

}  // namespace

std::string usableContentType(std::string_view declared) {
    if (declared.empty() || declared.size() > CONTENT_TYPE_MAX) return "application/octet-stream";
    for (unsigned char c : declared) {
        // Catches control characters and non-ASCII bytes inside quotes too, which takeQuoted would
        // let through.
        if (c < 0x20 || c >= 0x7f) return "application/octet-stream";
    }
    return wellFormed(declared) ? std::string(declared) : "application/octet-stream";
}

}  // namespace drive
