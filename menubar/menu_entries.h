#pragma once

#include "menubar/menu_entry.h"
#include "recents/recent.h"

#include <cstddef>
#include <string>
#include <vector>

// The status menu decided from the controller's state alone. The desktop only renders it.
namespace menubar {

// Most recent links listed in the menu; "Copy All Recent Links" still copies every record.
inline constexpr std::size_t MENU_RECENTS = 12;

// The last non-empty "/"-separated piece of an object key ("Vezo/x/" gives "x"); the whole
// name when there is none (empty, or slashes only).
std::string shortTitle(const std::string& name);

// The entries for the controller's status line, busy flag, recent list (newest first) and the
// login item's state. Top to bottom: the status line and a separator when there is one; the two
// upload entries, the drop hint and the entry that shows the drop pad; the recent block (header, up
// to MENU_RECENTS links tagged with their index, copy all, clear) or "No uploads yet"; then drive,
// login, sign-out and quit. 11 to 27 lines.
std::vector<MenuEntry> menuEntries(const std::string& statusLine, bool busy,
                                   const std::vector<Recent>& recents, bool loginItemEnabled);

}  // namespace menubar
