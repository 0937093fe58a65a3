#include "drive/store/keys.h"

#include "drive/drive_error.h"
#include "drive/encoding.h"
#include "drive/limits.h"

namespace drive {

std::optional<std::string> keyProblem(std::string_view key) {
    if (key.empty()) return "the name is empty";
    if (key.size() > KEY_MAX)
        return "the name is longer than " + std::to_string(KEY_MAX) + " bytes";
    if (!isUtf8(key)) return "the name is not valid UTF-8";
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
    std::size_t cut = key.size();
    if (cut > SHOWN) {
        cut = SHOWN;
        // Never cut inside a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    }
    // Appended piece by piece: GCC 12 warns wrongly about "\"" + std::string (bug 105329).
    std::string out = "\"";
    out.append(key.substr(0, cut));
    if (cut < key.size()) out.append("\u2026");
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
    std::string out(folder);
    out += name.substr(0, dot);
    out += " (" + std::to_string(n) + ")";
    out += name.substr(dot);
    return out;
}

}  // namespace drive
