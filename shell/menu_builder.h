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

// Replaces the menu's items with the entries, in order. Each item keeps its choice for
// choiceOf; the menu shows item tooltips. Key equivalents are not drawn: a tray menu has no
// window that would take the keys while it is closed, so they could never fire.
void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries);

// The choice an item of fillMenu stands for.
Choice choiceOf(const QAction& action);

}  // namespace shell
