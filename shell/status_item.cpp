#include "shell/status_item.h"

#include "shell/status_icon.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScreen>
#include <QTimer>

namespace shell {
namespace {

// Panels that host StatusNotifierItems (most of today's) find each other through this
// service. Qt's tray icon then speaks that protocol and exports the context menu it was given
// over D-Bus, for the panel to draw and place; the older XEmbed trays get no menu from Qt.
bool statusNotifierHostPresent() {
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace

QtStatusItem::QtStatusItem(StatusItemSetup setup, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      toolTip_(setup_.toolTip.empty() ? TOOLTIP : QString::fromStdString(setup_.toolTip)) {
    tray_.setIcon(statusIcon({}));
    tray_.setToolTip(toolTip_);
    // Left, right and middle presses all go the same way; the second press of a double click
    // has already been taken by the menu its first press opened.
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::DoubleClick) clicked(QCursor::pos());
            });
    const bool panelHost = statusNotifierHostPresent();
    if (panelHost) tray_.setContextMenu(&exported_);
    tray_.show();

    // Choosing an item of our popup hides the menu before the item's signal fires, so the
    // choice is kept and both are reported once the event that closed the menu is done: the
    // choice first.
    connect(&menu_, &QMenu::triggered, this,
            [this](QAction* action) { chosen_ = choiceOf(*action); });
    connect(&menu_, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, &QtStatusItem::menuHidden); });
    // The panel drawing the exported menu asks for fresh entries before it shows them, and
    // reports a choice and the closing in either order: a choice is reported at once.
    connect(&exported_, &QMenu::aboutToShow, this, [this] {
        if (setup_.onMenuAboutToShow) setup_.onMenuAboutToShow();
    });
    connect(&exported_, &QMenu::triggered, this, [this](QAction* action) {
        chosen_ = choiceOf(*action);
        QTimer::singleShot(0, this, &QtStatusItem::menuHidden);
    });
    connect(&exported_, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, &QtStatusItem::menuHidden); });

    // Qt's own check asks the panel's watcher on a connection of its own and can miss it.
    if (!panelHost && !QSystemTrayIcon::isSystemTrayAvailable()) showDropPad();
}

QtStatusItem::~QtStatusItem() { tray_.hide(); }

void QtStatusItem::setTitle(const menubar::StatusTitle& title) {
    title_ = title;
    tray_.setIcon(statusIcon(title_));
    tray_.setToolTip(tooltipForTitle(QString::fromStdString(title_.text), toolTip_));
    if (pad_) pad_->setTitle(title_);
}

void QtStatusItem::attachMenu(const std::vector<MenuEntry>& entries) {
    // Not while it shows: the open menu keeps the entries it opened with.
    if (!menu_.isVisible()) fillMenu(menu_, entries);
    fillMenu(exported_, entries);
    attached_ = true;
}

void QtStatusItem::detachMenu() { attached_ = false; }

void QtStatusItem::performClick() {
    if (!attached_ || menu_.isVisible()) return;
    chosen_.reset();
    menu_.popup(anchor_);
}

void QtStatusItem::showDropPad() {
    if (!pad_) {
        pad_ = std::make_unique<DropPad>();
        if (!setup_.accessibleName.empty()) {
            pad_->setAccessibleName(QString::fromStdString(setup_.accessibleName));
        }
        pad_->setTitle(title_);
        // The upload may open a modal prompt: let the drop finish first, so the program the
        // files came from is not kept waiting for the end of the drag.
        pad_->onDrop = [this](const std::vector<std::filesystem::path>& files) {
            QTimer::singleShot(0, this, [this, files] {
                if (setup_.onDrop) setup_.onDrop(files);
            });
        };
        pad_->onClick = [this] { clicked(pad_->mapToGlobal(QPoint(0, pad_->height()))); };
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            pad_->move(area.right() - pad_->width() - 24, area.top() + 24);
        }
    }
    pad_->show();
    pad_->raise();
}

void QtStatusItem::hide() {
    tray_.hide();
    if (pad_) pad_->hide();
}

void QtStatusItem::clicked(QPoint anchor) {
    // A prompt or chooser is open: bring it forward rather than open a menu beside it.
    if (QWidget* dialog = QApplication::activeModalWidget()) {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return;
    }
    anchor_ = anchor;
    if (setup_.onClick) setup_.onClick();
}

void QtStatusItem::menuHidden() {
    const std::optional<Choice> chosen = std::exchange(chosen_, std::nullopt);
    if (chosen && chosen->action != MenuAction::none && setup_.onChoose) {
        setup_.onChoose(chosen->action, chosen->tag);
    }
    if (setup_.onMenuClosed) setup_.onMenuClosed();
}

}  // namespace shell
