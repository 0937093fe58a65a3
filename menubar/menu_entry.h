#pragma once

#include <cstdint>
#include <optional>
#include <string>

// What choosing a menu entry does. Every action but `none` goes back to the controller
// through the status item's onChoose callback; `terminate` ends the program.
enum class MenuAction {
    none,
    pickFiles,
    pickFolder,
    copyRecent,  // the entry's tag is the record's index in the recent list
    copyAllRecent,
    clearRecent,
    openDrive,
    toggleLogin,
    signOut,
    showDropPad,
    terminate,
};

// One line of the status menu: a separator, or an item. A desktop shows items with these
// properties and nothing else; the controller decides all of them.
struct MenuEntry {
    bool separator = false;
    // Shown as written, leading blanks included. Empty for a separator.
    std::string title;
    MenuAction action = MenuAction::none;
    // One lower-case letter used with the platform's command modifier (Ctrl on Linux), or
    // empty for none.
    std::string keyEquivalent;
    bool enabled = true;
    // The item's state: true shows a check mark.
    bool checked = false;
    std::int64_t tag = 0;
    // Absent: no tooltip. Present but empty is a real (empty) tooltip.
    std::optional<std::string> toolTip;

    static MenuEntry separatorLine() {
        MenuEntry line;
        line.separator = true;
        return line;
    }

    bool operator==(const MenuEntry&) const = default;
};
