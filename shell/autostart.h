#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Starting at login the freedesktop way: a desktop entry in the user's autostart folder.
namespace shell {

// The argument as it must stand in an Exec line (before the line's own escaping): quoted in
// double quotes when it holds a blank or another reserved character, with the double quote,
// backquote, dollar and backslash escaped inside the quotes, and every % doubled so it is not
// read as a field code.
std::string execQuote(const std::string& argument);

// The text of a desktop entry's string value: \, newline, tab and carriage return escaped.
std::string escapeEntryValue(const std::string& value);

// The autostart entry that starts the program at exePath. With a drive address, the program is
// started through env(1) with DRIVE_URL set to it, so it reaches the same drive after a login.
std::string autostartEntry(const std::filesystem::path& exePath,
                           const std::optional<std::string>& driveUrl = std::nullopt);

// The program's entry in the user's autostart folder.
std::filesystem::path autostartFile();

// The program's login item: enabled when its entry exists and is not marked hidden (the way
// session settings switch an entry off without deleting it).
class Autostart {
  public:
    explicit Autostart(std::filesystem::path file = autostartFile());

    bool enabled() const;
    // Writes the entry for exePath and the drive address, as autostartEntry() makes it
    // (replacing any, hidden or not). Nothing on success, else the system's text for the failure.
    std::optional<std::string> enable(
        const std::filesystem::path& exePath,
        const std::optional<std::string>& driveUrl = std::nullopt) const;
    // Deletes the entry; an entry that is not there is no failure.
    std::optional<std::string> disable() const;

  private:
    std::filesystem::path file_;
};

}  // namespace shell
