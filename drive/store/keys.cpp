#include "drive/store/keys.h"

#include "drive/common/drive_error.h"
#include "drive/common/limits.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstdio>

namespace drive {
namespace {

// Characters that draw nothing or turn the text's direction, so that a name shows as another:
// "invoice" U+202E "fdp.exe" reads as "invoiceexe.pdf". The joiners U+200C and U+200D stay
// allowed: emoji and several scripts need them.
bool hidesOrTurnsText(char32_t c) {
    return c == 0x00AD || c == 0x061C || c == 0x180E || c == 0x200B || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// C1 controls (U+0085 breaks lines in some programs) and the line and paragraph separators,
// which break a name shown on one line.
bool breaksOrControlsText(char32_t c) {
    return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// The first character in well-formed UTF-8 that the test picks, or 0.
char32_t firstCharacter(std::string_view text, bool (*picked)(char32_t)) {
    while (const auto c = platform::decodeUtf8(text)) {
        if (picked(c->value)) return c->value;
        text.remove_prefix(c->length);
    }
    return 0;
}

std::string codePointName(char32_t c) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
    return text;
}

}  // namespace

std::optional<std::string> keyProblem(std::string_view key) {
    if (key.empty()) return "the name is empty";
    if (key.size() > KEY_MAX)
        return "the name is longer than " + std::to_string(KEY_MAX) + " bytes";
    if (!platform::isValidUtf8(key)) return "the name is not valid UTF-8";
    if (char32_t c = firstCharacter(key, hidesOrTurnsText)) {
        return "the name holds an invisible or text-direction control character (" +
               codePointName(c) + ")";
    }
    if (char32_t c = firstCharacter(key, breaksOrControlsText)) {
        return "the name holds a control character or line break (" + codePointName(c) + ")";
    }
    for (unsigned char c : key) {
        if (c < 0x20 || c == 0x7f) return "the name holds a control character";
        if (c == '\\') return "the name holds a backslash";
    }
    if (key.front() == '/') return "the name is absolute";
    std::size_t start = 0;
    while (true) {
        std::size_t end = key.find('/', start);
        std::string_view segment =
            key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (segment.empty()) return "the name has an empty folder or file name";
        if (segment == "." || segment == "..") return "the name holds \".\" or \"..\"";
        if (segment.size() > SEGMENT_MAX) {
            return "a folder or file name is longer than " + std::to_string(SEGMENT_MAX) + " bytes";
        }
        if (end == std::string_view::npos) return std::nullopt;
        start = end + 1;
    }
}

void requireUsableKey(std::string_view key) {
    if (auto problem = keyProblem(key)) {
        throw DriveError(400, "Bad name " + quotedKey(key) + ": " + *problem);
    }
}

std::string quotedKey(std::string_view key) {
    constexpr std::size_t SHOWN = 80;
    const std::string_view shown = platform::utf8Prefix(key, SHOWN);
    // Appended piece by piece: GCC 12 warns wrongly about "\"" + std::string (bug 105329).
    std::string out = "\"";
    out.append(shown);
    if (shown.size() < key.size()) out.append("\u2026");
    out.push_back('"');
    return out;
}

std::string_view fileName(std::string_view key) {
    std::size_t slash = key.rfind('/');
    return slash == std::string_view::npos ? key : key.substr(slash + 1);
}

std::string numberedKey(std::string_view key, int n) {
    std::string_view name = fileName(key);
    std::string_view folder = key.substr(0, key.size() - name.size());
    std::size_t dot = name.rfind('.');
    // A leading dot starts a hidden name, not an extension.
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    std::string suffix = " (" + std::to_string(n) + ")";
    std::string_view extension = name.substr(dot);
    // The stem gives way so that the name and the whole key stay within their limits.
    std::size_t room = std::min(SEGMENT_MAX, KEY_MAX - std::min(KEY_MAX, folder.size()));
    if (suffix.size() + extension.size() >= room) extension = {};
    std::size_t stemRoom =
        room > suffix.size() + extension.size() ? room - suffix.size() - extension.size() : 0;
    std::string out(folder);
    out += platform::utf8Prefix(name.substr(0, name.size() - extension.size()), stemRoom);
    out += suffix;
    out += extension;
    return out;
}

}  // namespace drive
