/*
 * Words the password prompt and its error alert from the caller's values alone.
 */
#include "menubar/sign_in_prompt.h"

namespace menubar {

PasswordPrompt signInPrompt(const std::string& pasteKey) {
    PasswordPrompt prompt;
    prompt.message = "Sign in to Drive";
    prompt.informativeText =
        "The drive password, the same one as the web page. " + pasteKey + " pastes.";
    prompt.buttons = {"Sign In", "Cancel"};
    prompt.fieldWidth = 260;
    prompt.fieldHeight = 24;
    return prompt;
}

std::string signInFailureText(const std::string& errorText, bool fieldWasEmpty) {
    // The caller decides what counts as empty; the error text itself is kept whole either way.
    return fieldWasEmpty ? errorText + " — the box was empty." : errorText;
}

}  // namespace menubar
