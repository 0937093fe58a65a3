#include "api/shown_text.h"

namespace API {
namespace {

constexpr char ESC = '\x1b';
constexpr char BEL = '\x07';

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The C1 control U+0080..U+009F in UTF-8 at `at` (0 when there is none), as its second byte.
unsigned char c1At(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xc2) return 0;
    auto second = static_cast<unsigned char>(text[at + 1]);
    return second >= 0x80 && second <= 0x9f ? second : 0;
}

// The length in UTF-8 of a character at `at` that turns the text's direction (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069), or 0: "invoice" U+202E "fdp.exe" shows as
// "invoiceexe.pdf".
std::size_t bidiControlAt(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    if (byte(0) == 0xd8 && byte(1) == 0x9c) return 2;
    if (byte(0) != 0xe2) return 0;
    if (byte(1) == 0x80 &&
        (byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xaa && byte(2) <= 0xae))) {
        return 3;
    }
    return byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9 ? 3 : 0;
}

// Where a control sequence's body that starts at `at` ends: a CSI runs to its final byte
// (0x40..0x7e); an OSC, DCS, SOS, PM or APC string to BEL, ST (ESC "\" or U+009C) or the end.
std::size_t skipCsi(std::string_view text, std::size_t at) {
    for (; at < text.size(); ++at) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x40 && c <= 0x7e) return at + 1;
        if (c < 0x20 || c > 0x3f) return at;  // not a parameter or intermediate byte: cut short
    }
    return at;
}

std::size_t skipString(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        if (text[at] == BEL) return at + 1;
        if (text[at] == ESC && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
        if (c1At(text, at) == 0x9c) return at + 2;
        ++at;
    }
    return at;
}

// Skips the rest of a sequence introduced by `kind` (the byte after ESC, or the C1 control's value
// less 0x40); for most kinds there is no rest.
std::size_t skipSequence(std::string_view text, std::size_t at, char kind) {
    switch (kind) {
        case '[':
            return skipCsi(text, at);
        case ']':
        case 'P':
        case 'X':
        case '^':
        case '_':
            return skipString(text, at);
        default:
            if (kind < 0x20 || kind > 0x2f) return at;
            // nF sequences such as a character set choice: intermediate bytes, then a final one.
            while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2f) ++at;
            return at < text.size() && text[at] >= 0x30 && text[at] <= 0x7e ? at + 1 : at;
    }
}

}  // namespace

std::string shownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto c = static_cast<unsigned char>(text[at]);
        if (c == ESC) {
            char kind = at + 1 < text.size() ? text[at + 1] : '\0';
            // ESC and the printable byte after it go; anything else after it is looked at anew.
            at = kind >= 0x20 && kind <= 0x7e ? skipSequence(text, at + 2, kind) : at + 1;
        } else if (unsigned char c1 = c1At(text, at)) {
            at = skipSequence(text, at + 2, static_cast<char>(c1 - 0x40));
        } else if (std::size_t length = bidiControlAt(text, at)) {
            at += length;
        } else if (isC0OrDel(c)) {
            if (c == '\n' || c == '\r' || c == '\t') shown += ' ';
            ++at;
        } else {
            shown += static_cast<char>(c);
            ++at;
        }
    }
    return shown;
}

}  // namespace API
