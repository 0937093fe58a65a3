#include "shell/menu_builder.h"

#include <QKeySequence>
#include <QVariant>

namespace shell {
namespace {

const char* const ACTION_PROPERTY = "vezoAction";

}  // namespace

QString menuText(const std::string& title) {
    return QString::fromStdString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QKeySequence shortcutFor(const std::string& keyEquivalent) {
    if (keyEquivalent.size() != 1) return {};
    return QKeySequence(QStringLiteral("Ctrl+") + QChar(keyEquivalent[0]).toUpper());
}

void fillMenu(QMenu& menu, const std::vector<MenuEntry>& entries) {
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
        if (!entry.keyEquivalent.empty()) {
            action->setShortcut(shortcutFor(entry.keyEquivalent));
            // A tray menu is a context menu, where Qt hides shortcuts unless told otherwise.
            action->setShortcutVisibleInContextMenu(true);
        }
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
