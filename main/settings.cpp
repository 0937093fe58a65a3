/*
 * Holds the process's one drive address: fixSettings checks and stores it, while BASE and
 * driveAddress return references to that same stored value.
 */
#include "main/settings.h"

namespace {

DriveAddress& address() {
    // Built on first use, so it does not depend on the order in which other files' statics are set
    // up.
    static DriveAddress value;
    return value;
}

}  // namespace

const std::string& defaultBase() {
    static const std::string value = VEZO_DEFAULT_BASE;
    return value;
}

void fixSettings(const DriveAddress& chosen) {
    if (!isDriveAddress(chosen.url)) {
        throw SettingsError("the drive's address from " + sourceText(chosen.source) +
                            " is not an absolute http(s) address: \"" + chosen.url + "\"");
    }
    address() = chosen;
}

void fixSettings(const char* driveUrl) {
    AddressChoices choices;
    if (driveUrl) choices.environment = driveUrl;
    fixSettings(chooseAddress(choices, defaultBase()));
}

const std::string& BASE() { return address().url; }

const DriveAddress& driveAddress() { return address(); }
