/*
 * Fills a Qt menu from entries and recovers the choice behind an item. fillMenu() stores action
 * and tag on each QAction, and choiceOf() reads the same two places.
 */
#include "shell/menu_builder.h"

#include <QVariant>

namespace shell {
namespace {

const char* const ACTION_PROPERTY = "vezoAction";

}  // namespace

// "R&D" becomes "R&&D", which Qt draws as "R&D".
QString menuText(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
    // This deletes the actions the menu owns, so a QAction pointer from an earlier fill must not
    // be used afterwards.
    menu.clear();
    menu.setToolTipsVisible(true);
    for (const MenuEntry& entry : entries) {
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(menuText(entry.title));
        action->setProperty(ACTION_PROPERTY, int(entry.action));
        action->setData(QVariant::fromValue<qlonglong>(entry.tag));
        action->setEnabled(entry.enabled);
        // Only a checked item shows a check mark; unchecked items look like plain ones.
        action->setCheckable(entry.checked);
        action->setChecked(entry.checked);
        if (entry.toolTip) action->setToolTip(QString::fromStdString(*entry.toolTip));
    }
}

Choice choiceOf(const QAction& action) {
    return {MenuAction(action.property(ACTION_PROPERTY).toInt()),
            std::int64_t(action.data().toLongLong())};
}

}  // namespace shell
