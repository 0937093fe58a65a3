#include "platform/password.h"

#include "platform/utf8.h"

#include <cstddef>

namespace platform {
namespace {

// Unicode white space, line breaks included.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length in bytes of the sequence starting at the front of `text`: its first byte and the
// continuation bytes after it.
std::size_t frontLength(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && isUtf8Continuation(text[length])) ++length;
    return length;
}

// Length in bytes of the sequence ending at the back of `text`.
std::size_t backLength(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && isUtf8Continuation(text[text.size() - length]))
        ++length;
    return length;
}

// Whether `sequence` is exactly one well-formed character, and white space. A blank followed by
// a stray continuation byte is not: trimming it would leave the stray byte at the edge.
bool isWhiteSpace(std::string_view sequence) {
    const auto c = decodeUtf8(sequence);
    return c && c->length == sequence.size() && isWhiteSpace(c->value);
}

}  // namespace

std::string trimPassword(std::string_view typed) {
    while (!typed.empty()) {
        const std::size_t length = frontLength(typed);
        if (!isWhiteSpace(typed.substr(0, length))) break;
        typed.remove_prefix(length);
    }
    while (!typed.empty()) {
        const std::size_t length = backLength(typed);
        if (!isWhiteSpace(typed.substr(typed.size() - length))) break;
        typed.remove_suffix(length);
    }
    return std::string(typed);
}

}  // namespace platform
