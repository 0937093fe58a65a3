#include "menubar/sign_in_prompt.h"

#include <cstddef>
#include <optional>

namespace menubar {

namespace {

// Unicode white space, line breaks included.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point encoded in `bytes` as a whole; none when it is not exactly one well-formed
// UTF-8 sequence.
std::optional<char32_t> decodeOne(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        length = 1;
        c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (bytes.size() != length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(bytes[i]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // An overlong form is not a character: "\xC0\xA0" is no blank.
    static constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < SMALLEST[length]) return std::nullopt;
    return c;
}

bool isContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Length in bytes of the sequence starting at the front of `text`.
std::size_t frontLength(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && isContinuation(text[length])) ++length;
    return length;
}

// Length in bytes of the sequence ending at the back of `text`.
std::size_t backLength(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && length < 4 && isContinuation(text[text.size() - length]))
        ++length;
    return length;
}

bool isWhiteSpace(std::string_view sequence) {
    const auto c = decodeOne(sequence);
    return c && isWhiteSpace(*c);
}

}  // namespace

PasswordPrompt signInPrompt(const std::string& pasteKey) {
    PasswordPrompt prompt;
    prompt.message = "Sign in to Drive";
    prompt.informativeText =
        "The drive password, the same one as the web page. " + pasteKey + " pastes.";
    prompt.buttons = {"Sign In", "Cancel"};
    prompt.fieldWidth = 260;
    prompt.fieldHeight = 24;
    return prompt;
}

std::string signInFailureText(const std::string& errorText, bool fieldWasEmpty) {
    return fieldWasEmpty ? errorText + " — the box was empty." : errorText;
}

std::string trimPassword(std::string_view field) {
    while (!field.empty()) {
        const std::size_t length = frontLength(field);
        if (!isWhiteSpace(field.substr(0, length))) break;
        field.remove_prefix(length);
    }
    while (!field.empty()) {
        const std::size_t length = backLength(field);
        if (!isWhiteSpace(field.substr(field.size() - length))) break;
        field.remove_suffix(length);
    }
    return std::string(field);
}

}  // namespace menubar
