/*
 * Fills in the prompts for signing in and for the first address question, and judges the address
 * that came back. These functions only build or compare values; showing a prompt and acting on its
 * answer is left to the caller, who passes the last attempt's error in again for the next prompt.
 */
#include "menubar/sign_in_prompt.h"

#include "main/drive_address.h"

namespace menubar {

PasswordPrompt signInPrompt(const std::string& pasteKey, const DriveAddress& drive,
                            const std::string& error) {
    PasswordPrompt prompt;
    prompt.message = "Sign in to Drive";
    prompt.informativeText =
        "The drive password, the same one as the web page. " + pasteKey + " pastes.";
    if (drive.source == AddressSource::environment) {
        prompt.informativeText += "\n" + DRIVE_URL_GOES_FIRST;
    }
    prompt.address = drive.url;
    prompt.error = error;
    prompt.buttons = {"Sign In", "Cancel"};
    prompt.fieldWidth = 260;
    prompt.fieldHeight = 24;
    return prompt;
}

std::string signInFailureText(const std::string& errorText, bool fieldWasEmpty) {
    return fieldWasEmpty ? errorText + " — the box was empty." : errorText;
}

PasswordPrompt addressPrompt(const std::string& suggested, const std::string& error) {
    PasswordPrompt prompt;
    prompt.message = "Where is your drive?";
    prompt.informativeText =
        "Type your drive's address, the one of its web page. The tray and vezo both use it; "
        "the sign-in prompt lets you change it later.";
    prompt.address = suggested;
    prompt.error = error;
    prompt.passwordField = false;
    prompt.buttons = {"Continue", "Cancel"};
    return prompt;
}

AddressChange addressChange(const std::string& typed, const std::string& current) {
    // An untouched field is recognised before it is parsed, so the address in use is never
    // reported as unusable.
    if (typed == current) return {};
    const auto address = typedAddress(typed);
    if (!address) return {AddressChange::Kind::unusable, ""};
    // Text that differs as typed can still become the current address once typedAddress has
    // processed it.
    if (*address == current) return {};
    return {AddressChange::Kind::changed, *address};
}

}  // namespace menubar
