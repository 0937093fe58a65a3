#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform {
class PreferenceStore;
}

// Where the drive's address comes from. The first of these that holds a value wins, for the
// whole process: an option on the command line, the environment variable DRIVE_URL, the user's
// own setting (shared by the tray and `vezo`), the machine's default for all its users, and
// last the address the program was built with.
enum class AddressSource { option, environment, setting, system, builtIn };

struct DriveAddress {
    std::string url;
    AddressSource source = AddressSource::builtIn;

    bool operator==(const DriveAddress&) const = default;
};

// The values found, each absent when its place holds none.
struct AddressChoices {
    std::optional<std::string> option;
    std::optional<std::string> environment;
    std::optional<std::string> setting;
    std::optional<std::string> system;
};

// The preference that holds the user's address, and the machine-wide file (its first line that
// is neither blank nor a "#" comment is the address).
inline const std::string DRIVE_URL_KEY = "driveURL";
inline const std::filesystem::path SYSTEM_ADDRESS_FILE = "/etc/nubela-vezo/drive-url";

// The address in use: the first of `choices` present, else `builtIn`.
DriveAddress chooseAddress(const AddressChoices& choices, const std::string& builtIn);

// Where an address came from, as `vezo status` and the tray say it: "DRIVE_URL", "your setting",
// "the default in /etc/nubela-vezo/drive-url", …
std::string sourceText(AddressSource source);

// Whether `text` can be the drive's address: an absolute http(s) URL with a host, with no
// blank or control character anywhere.
bool isDriveAddress(const std::string& text);

// An address as a person types it: blanks around it dropped, and a scheme put in front when none
// was given: "http://" for this machine's loopback names ("localhost:8423" is
// http://localhost:8423/, as are 127.x.x.x and [::1]), else "https://" ("drive.example.org" is
// https://drive.example.org/). None when the result cannot be the drive's address.
std::optional<std::string> typedAddress(const std::string& text);

// Reads the user's setting from `preferences` and the machine's default from `systemFile`, with
// DRIVE_URL's value (`environment`, nullptr when unset) and the command line's (`option`).
// Unreadable places count as empty.
AddressChoices addressChoices(const char* option, const char* environment,
                              const platform::PreferenceStore& preferences,
                              const std::filesystem::path& systemFile);

// Keeps `url` as the user's setting. Throws as PreferenceStore::set does.
void saveAddress(platform::PreferenceStore& preferences, const std::string& url);
