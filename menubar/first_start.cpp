/*
 * Shows the address question in a loop: each round builds the prompt from the last text and error,
 * and the loop ends on a cancel or on an address that typedAddress accepts.
 */
#include "menubar/first_start.h"

#include "menubar/sign_in_prompt.h"
#include "platform/preferences.h"

#include <exception>

DriveAddress askForDriveAddress(Desktop& desktop, platform::PreferenceStore& preferences,
                                const std::string& builtIn) {
    std::string typed = builtIn;
    std::string error;
    for (;;) {
        desktop.activate();
        const PromptAnswer answer = desktop.runPasswordPrompt(menubar::addressPrompt(typed, error));
        if (!answer.confirmed) return {builtIn, AddressSource::builtIn};
        const auto address = typedAddress(answer.address);
        if (!address) {
            // The refused text goes back into the field, so the user corrects it instead of typing
            // it again.
            typed = answer.address;
            error = menubar::NOT_AN_ADDRESS;
            continue;
        }
        try {
            saveAddress(preferences, *address);
        } catch (const std::exception&) {
            // Used all the same: this run reaches the drive, and the next start asks again.
        }
        return {*address, AddressSource::setting};
    }
}
