#pragma once

#include "menubar/menu_entry.h"

#include <QAction>
#include <QMenu>
#include <QString>

#include <cstdint>
#include <vector>

namespace shell {

// What choosing an item means: its action and tag, as the controller set them.
struct Choice {
    MenuAction action = MenuAction::none;
    std::int64_t tag = 0;

    bool operator==(const Choice&) const = default;
};

// A title as a menu shows it unchanged: Qt would read "&" as a mnemonic marker.
QString menuText(const std::string& title);

// The shortcut for a one-letter key equivalent, with Ctrl as the command modifier.
QKeySequence shortcutFor(const std::string& keyEquivalent);

// Replaces the menu's items with the entries, in order. Each item keeps its choice for
// choiceOf; the menu shows item tooltips.
void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries);

// The choice an item of fillMenu stands for.
Choice choiceOf(const QAction& action);

}  // namespace shell
