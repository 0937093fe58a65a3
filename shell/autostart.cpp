/*
 * Builds the desktop entry that starts the program at login, and writes, checks or deletes it. The
 * command passes through two layers of escaping in a fixed order: execQuote() for each argument,
 * then escapeEntryValue() for the whole Exec value. Autostart holds only the entry's path, so each
 * call looks at the disk afresh.
 */
#include "shell/autostart.h"

#include "platform/atomic_file.h"
#include "platform/header_text.h"
#include "platform/xdg.h"

#include <fstream>
#include <string_view>
#include <system_error>

namespace shell {
namespace {

// The percent sign is not listed: it is doubled with or without quotes and does not call for them.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

std::string execQuote(const std::string& argument) {
    // An empty argument is quoted as well, since without the quotes it would vanish from the
    // command line.
    const bool quote = argument.empty() || argument.find_first_of(RESERVED) != std::string::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        // Only these four take a backslash, and only inside quotes: a$b becomes "a\$b", while a;b
        // just becomes "a;b".
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// Runs after execQuote(), so backslashes added there are doubled again: one backslash in a path
// becomes two in the quoted argument and four in the file.
std::string escapeEntryValue(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string autostartEntry(const std::filesystem::path& exePath,
                           const std::optional<std::string>& driveUrl) {
    std::string exec = execQuote(exePath.string());
    // The assignment is quoted as one argument, so an address holding & or ? still reaches env
    // whole.
    if (driveUrl) exec = "env " + execQuote("DRIVE_URL=" + *driveUrl) + " " + exec;
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Nubela Vezo\n"
           "Comment=Upload files to your drive from the tray\n"
           "Exec=" +
           escapeEntryValue(exec) +
           "\n"
           "Icon=nubela-vezo\n"
           "Terminal=false\n";
}

std::filesystem::path autostartFile() {
    return platform::autostartDir() / (std::string(platform::APP_FOLDER) + ".desktop");
}

Autostart::Autostart(std::filesystem::path file) : file_(std::move(file)) {}

bool Autostart::enabled() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file_, error)) return false;
    std::ifstream in(file_);
    if (!in) return false;
    bool inMainGroup = false;
    for (std::string line; std::getline(in, line);) {
        const std::string_view text = platform::trim(line);
        if (text.starts_with('[')) {
            // Each group header sets this anew, so a Hidden key under another group has no effect.
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (!inMainGroup || equals == std::string_view::npos) continue;
        // Blanks around key and value are dropped, but case counts: "Hidden = true" switches the
        // entry off, "Hidden=True" does not.
        if (platform::trim(text.substr(0, equals)) == "Hidden" &&
            platform::trim(text.substr(equals + 1)) == "true") {
            return false;
        }
    }
    return true;
}

std::optional<std::string> Autostart::enable(const std::filesystem::path& exePath,
                                             const std::optional<std::string>& driveUrl) const {
    namespace fs = std::filesystem;
    // The autostart folder may not exist yet, so it is made before the write. Only filesystem
    // errors become the returned text; other exceptions pass through.
    try {
        fs::create_directories(file_.parent_path());
        platform::writeFileAtomically(file_, autostartEntry(exePath, driveUrl),
                                      fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
    } catch (const fs::filesystem_error& e) {
        return e.code().message();
    }
    return std::nullopt;
}

std::optional<std::string> Autostart::disable() const {
    std::error_code error;
    // remove() reports a missing file through its return value, not through `error`, so disabling
    // twice succeeds.
    std::filesystem::remove(file_, error);
    if (error) return error.message();
    return std::nullopt;
}

}  // namespace shell
