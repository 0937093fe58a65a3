#include "main/settings.h"

#include <regex>

namespace {

std::string& base() {
    static std::string value;
    return value;
}

// An absolute http(s) URL: scheme, "://", a non-empty authority, then an optional path,
// query or fragment. No blanks or control characters anywhere.
bool isAbsoluteHttpUrl(const std::string& text) {
    static const std::regex pattern(R"(^[hH][tT][tT][pP][sS]?://[^/?#\s@]*@?[^/?#\s@]+(?:[/?#][^\s]*)?$)");
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return std::regex_match(text, pattern);
}

}  // namespace

const std::string& defaultBase() {
    static const std::string value = VEZO_DEFAULT_BASE;
    return value;
}

void fixSettings(const char* driveUrl) {
    std::string value = driveUrl ? driveUrl : defaultBase();
    if (!isAbsoluteHttpUrl(value)) {
        throw SettingsError("DRIVE_URL is not an absolute http(s) address: \"" + value + "\"");
    }
    base() = std::move(value);
}

const std::string& BASE() { return base(); }
