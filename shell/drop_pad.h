#pragma once

#include "menubar/status_title.h"

#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

namespace shell {

// A small window that stays above the others and takes file drops, for desktops whose tray
// takes none (or that have no tray at all). It shows the tray icon and the title beside it;
// a press of any mouse button asks for the menu. It never shrinks (the target stays under the
// pointer while titles change), lights up while files are dragged over it, and never takes the
// keyboard from the window the user works in.
class DropPad : public QWidget {
    Q_OBJECT

  public:
    explicit DropPad(QWidget* parent = nullptr);

    // Called with the dropped files and folders, in the drag's order.
    std::function<void(const std::vector<std::filesystem::path>&)> onDrop;
    // Called on every mouse-button press.
    std::function<void()> onClick;

    // Shows the title (the same short text the tray icon carries) with its icon.
    void setTitle(const menubar::StatusTitle& title);
    QString titleText() const;
    // Files are being dragged over the pad.
    bool draggedOver() const { return draggedOver_; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void setDraggedOver(bool over);

    QLabel* icon_;
    QLabel* text_;
    // The largest size any title needed so far: the pad's size.
    QSize size_;
    bool draggedOver_ = false;
};

}  // namespace shell
