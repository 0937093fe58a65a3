#include "shell/status_item.h"

#include "shell/status_icon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace shell {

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
    tray_.show();

    // Choosing an item hides the menu before the item's signal fires, so the choice is kept
    // and both are reported once the event that closed the menu is done: the choice first.
    connect(&menu_, &QMenu::triggered, this,
            [this](QAction* action) { chosen_ = choiceOf(*action); });
    connect(&menu_, &QMenu::aboutToHide, this,
            [this] { QTimer::singleShot(0, this, &QtStatusItem::menuHidden); });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) showDropPad();
}

QtStatusItem::~QtStatusItem() { tray_.hide(); }

void QtStatusItem::setTitle(const std::string& title) {
    title_ = QString::fromStdString(title);
    const TitleBadge badge = badgeForTitle(title_);
    tray_.setIcon(statusIcon(badge));
    tray_.setToolTip(tooltipForTitle(title_, toolTip_));
    if (pad_) pad_->setTitle(title_);
}

void QtStatusItem::attachMenu(const std::vector<MenuEntry>& entries) {
    // Not while it shows: the open menu keeps the entries it opened with.
    if (!menu_.isVisible()) fillMenu(menu_, entries);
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
            pad_->adjustSize();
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
