/*
 * Gathers candidate addresses for the drive, picks one by fixed precedence and turns typed text
 * into a checked URL. addressChoices fills the slots, and chooseAddress returns the first one
 * present together with its source, which sourceText can then put into words. Choosing does not
 * validate: isDriveAddress is a separate check, and typedAddress applies it to its own result.
 * saveAddress writes the same preference that addressChoices reads back.
 */
#include "main/drive_address.h"

#include "platform/preferences.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text made only of blanks gives an empty string, as `begin` then runs up to `end`.
std::string trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// `prefix` must be in lower case: only the characters of `text` are lowered before comparing.
bool startsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// A file that cannot be opened fails the first getline, so it gives the same answer as an empty
// one. Lines are trimmed before the test, so an indented "#" still marks a comment and the "\r" of
// a CRLF ending is dropped.
std::optional<std::string> firstAddressLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (!line.empty() && line[0] != '#') return line;
    }
    return std::nullopt;
}

// Whether the authority typed before any path ("localhost:8423", "127.0.0.1", "[::1]:8423")
// names this machine by a loopback name or address.
bool namesLoopback(const std::string& authority) {
    std::string host = authority;
    if (!host.empty() && host[0] == '[') {
        // The brackets stay in the host: for "[::1]:8423" the "]" is at 4, so five characters
        // remain, "[::1]". Without a "]", npos + 1 wraps to 0 and the host becomes empty, which is
        // not loopback.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    if (host.rfind("127.", 0) != 0) return false;
    // The prefix alone is not enough: "127.example.org" also starts with "127." but is a name that
    // can lie anywhere, so letters rule it out.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return c == '.' || std::isdigit(static_cast<unsigned char>(c));
    });
}

}  // namespace

// A slot counts by being present, not by its content: an empty string in `environment` still wins
// over `setting`.
DriveAddress chooseAddress(const AddressChoices& choices, const std::string& builtIn) {
    if (choices.option) return {*choices.option, AddressSource::option};
    if (choices.environment) return {*choices.environment, AddressSource::environment};
    if (choices.setting) return {*choices.setting, AddressSource::setting};
    if (choices.system) return {*choices.system, AddressSource::system};
    return {builtIn, AddressSource::builtIn};
}

std::string sourceText(AddressSource source) {
    switch (source) {
        case AddressSource::option:
            return "--drive";
        case AddressSource::environment:
            return "DRIVE_URL";
        case AddressSource::setting:
            return "your setting";
        case AddressSource::system:
            return "the default in " + SYSTEM_ADDRESS_FILE.string();
        case AddressSource::builtIn:
            break;
    }
    return "the built-in default";
}

bool isDriveAddress(const std::string& text) {
    // Unsigned, so that bytes from 0x80 up pass; as negative chars they would fall under the 0x20
    // limit.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    std::size_t at = 0;
    if (startsWithNoCase(text, "https://")) {
        at = 8;
    } else if (startsWithNoCase(text, "http://")) {
        at = 7;
    } else {
        return false;
    }
    // The authority runs to the first "/", "?" or "#"; an optional "user@" comes before a
    // non-empty host.
    const std::size_t end = std::min(text.find_first_of("/?#", at), text.size());
    const std::string authority = text.substr(at, end - at);
    const std::size_t userEnd = authority.find('@');
    const std::string host =
        userEnd == std::string::npos ? authority : authority.substr(userEnd + 1);
    return !host.empty() && host.find('@') == std::string::npos;
}

std::optional<std::string> typedAddress(const std::string& text) {
    std::string address = trimmed(text);
    if (address.empty()) return std::nullopt;
    if (address.find("://") == std::string::npos) {
        // A drive on this machine serves plain HTTP on loopback unless told otherwise (and TLS
        // there protects nothing from the network); any other host is reached over https.
        const std::string authority = address.substr(0, address.find_first_of("/?#"));
        address = (namesLoopback(authority) ? "http://" : "https://") + address;
    }
    // A bare host names the drive's root.
    const std::size_t hostStart = address.find("://") + 3;
    if (address.find_first_of("/?#", hostStart) == std::string::npos) address += "/";
    if (!isDriveAddress(address)) return std::nullopt;
    return address;
}

AddressChoices addressChoices(const char* option, const char* environment,
                              const platform::PreferenceStore& preferences,
                              const std::filesystem::path& systemFile) {
    AddressChoices choices;
    if (option) choices.option = option;
    if (environment) choices.environment = environment;
    if (auto stored = preferences.data(DRIVE_URL_KEY)) {
        std::string setting = trimmed(*stored);
        // A blank setting counts as none, so the machine's default gets its turn.
        if (!setting.empty()) choices.setting = std::move(setting);
    }
    choices.system = firstAddressLine(systemFile);
    return choices;
}

// Changes only the stored setting. The running process keeps the address it fixed at the start;
// the new one is found the next time addressChoices reads the preferences.
void saveAddress(platform::PreferenceStore& preferences, const std::string& url) {
    preferences.set(DRIVE_URL_KEY, url);
}
