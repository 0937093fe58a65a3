#pragma once

#include "menubar/menu_entry.h"
#include "recents/recent.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The status menu decided from the controller's state alone. The desktop only renders it.
namespace menubar {

// Most recent links listed in the menu; "Copy All Recent Links" still copies every record.
inline constexpr std::size_t MENU_RECENTS = 12;

// Most characters (code points) of a name in the menu and in texts that name files.
inline constexpr std::size_t NAME_WIDTH = 40;

// The last non-empty "/"-separated piece of an object key ("Vezo/x/" gives "x"); the whole
// name when there is none (empty, or slashes only).
std::string shortTitle(const std::string& name);

// The entries for the controller's status line, busy flag, recent list (newest first), the
// login item's state and whether a session may be signed in. Top to bottom: the status line and
// a separator when there is one; the two upload entries, the drop hint and the entry that shows
// the drop pad; the recent block (header, up to MENU_RECENTS links tagged with their index,
// their titles shortened to NAME_WIDTH and their whole names as tooltips, copy all, clear) or
// "No uploads yet"; then drive, login, sign-out (only when `signedIn`) and quit. 10 to 27 lines.
std::vector<MenuEntry> menuEntries(const std::string& statusLine, bool busy,
                                   const std::vector<Recent>& recents, bool loginItemEnabled,
                                   bool signedIn);

// Whether a session may be signed in, so that the menu offers "Sign Out": the cookie store holds
// the drive's session cookie (`kept`: kept from an earlier run, or made by `vezo login`), unless
// it is the one the drive last said was not signed in (`ended`). No request is needed for this.
bool mayBeSignedIn(const std::optional<std::string>& kept, const std::optional<std::string>& ended);

}  // namespace menubar
