#pragma once

#include "menubar/desktop.h"

#include <string>

// The texts and rules of the password prompt shown before an upload when the drive session
// has ended.
namespace menubar {

inline const std::string SIGN_IN_FAILED = "That did not work";

// The prompt: its message, its text naming the paste key (`pasteKey`, as the desktop writes
// it), the buttons "Sign In" then "Cancel", and a 260 by 24 field.
PasswordPrompt signInPrompt(const std::string& pasteKey);

// The error alert's text: the error text, with a hint when the field was left empty. A field
// holding only blanks was not empty and gets no hint.
std::string signInFailureText(const std::string& errorText, bool fieldWasEmpty);

}  // namespace menubar
