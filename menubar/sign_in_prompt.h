#pragma once

#include "main/drive_address.h"
#include "menubar/desktop.h"

#include <string>

// The texts and rules of the sign-in prompt shown before an upload when the drive session has
// ended, and of the question for the drive's address at the first start.
namespace menubar {

// The prompt: its message, its text naming the paste key (`pasteKey`, as the desktop writes
// it), the drive's address in a field the user may change, `error` (why the last attempt
// failed; empty at the first attempt), a 260 by 24 password field, and the buttons "Sign In"
// then "Cancel". When the address came from DRIVE_URL the text says that a new one is kept as
// the user's setting but that DRIVE_URL still goes first wherever it is set: the restart that
// applies the new address drops the variable, and the next start that has it again uses it.
PasswordPrompt signInPrompt(const std::string& pasteKey, const DriveAddress& drive,
                            const std::string& error);

// The sign-in prompt's note on an address that DRIVE_URL gave.
inline const std::string DRIVE_URL_GOES_FIRST =
    "This address comes from DRIVE_URL. A new one typed here is kept as your setting, but "
    "wherever DRIVE_URL is set (your session, a login entry) it still goes first.";

// Why a password was refused, shown in the next prompt: the error text, with a hint when the
// field was left empty. A field holding only blanks was not empty and gets no hint.
std::string signInFailureText(const std::string& errorText, bool fieldWasEmpty);

// The first start's question when nothing names the drive: the address field holding
// `suggested` (the built-in default), no password field, "Continue" then "Cancel".
PasswordPrompt addressPrompt(const std::string& suggested, const std::string& error);

// What the address field of an answer means against the address in use.
struct AddressChange {
    enum class Kind { same, changed, unusable };
    Kind kind = Kind::same;
    // The address to keep (changed only), as typedAddress makes it.
    std::string url;

    bool operator==(const AddressChange&) const = default;
};
AddressChange addressChange(const std::string& typed, const std::string& current);

// Shown in the prompt again when the typed address cannot be used.
inline const std::string NOT_AN_ADDRESS =
    "That is not a web address. Type it as https://drive.example.org/";

}  // namespace menubar
