#pragma once

#include "menubar/desktop.h"
#include "shell/drop_pad.h"
#include "shell/menu_builder.h"

#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace shell {

// The status item on a Linux desktop: a tray icon, which takes clicks but (as trays go) no
// drops, and the drop pad, which takes both. The title shows as the icon's badge and in the
// tooltip. Main thread only.
class QtStatusItem : public QObject, public StatusItem {
    Q_OBJECT

  public:
    explicit QtStatusItem(StatusItemSetup setup, QObject* parent = nullptr);
    ~QtStatusItem() override;

    // Always true: with no tray to hold the icon, the drop pad stands in for it.
    bool hasButton() const override { return true; }
    void setTitle(const menubar::StatusTitle& title) override;
    void attachMenu(const std::vector<MenuEntry>& entries) override;
    void detachMenu() override;
    void performClick() override;

    // Shows the drop pad (made on first use) near the top right of the screen.
    void showDropPad();
    // Takes the icon and the pad off the screen, as the program is ending.
    void hide();

    QSystemTrayIcon& trayIcon() { return tray_; }
    QMenu& menu() { return menu_; }
    QMenu& exportedMenu() { return exported_; }
    // The drop pad, or null before it was first shown.
    DropPad* dropPad() const { return pad_.get(); }
    bool menuAttached() const { return attached_; }

  private:
    void clicked(QPoint anchor);
    void menuHidden();

    StatusItemSetup setup_;
    QString toolTip_;
    menubar::StatusTitle title_;
    QSystemTrayIcon tray_;
    // The program's own popup, for a click on the icon.
    QMenu menu_;
    // The same entries, handed to a StatusNotifierItem panel over D-Bus to draw by itself.
    QMenu exported_;
    std::unique_ptr<DropPad> pad_;
    bool attached_ = false;
    QPoint anchor_;
    std::optional<Choice> chosen_;
};

}  // namespace shell
