#include "shell/drop_pad.h"

#include "shell/drop_rule.h"
#include "shell/status_icon.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPixmap>

namespace shell {
namespace {

constexpr int ICON_SIZE = 32;

QString shownText(const QString& title) {
    const QString text = title.trimmed();
    return text.isEmpty() ? QStringLiteral("Drop files here") : text;
}

// Accepts the drag as a copy when it carries files and refuses it otherwise. The drag is read
// afresh each time: nothing seen on entry is kept.
template <typename Event>
std::vector<std::filesystem::path> answer(Event* event) {
    auto files = droppedFiles(*event->mimeData());
    if (files.empty()) {
        event->ignore();
    } else {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    return files;
}

}  // namespace

DropPad::DropPad(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint),
      icon_(new QLabel(this)),
      text_(new QLabel(this)) {
    setWindowTitle(ACCESSIBLE_NAME);
    setAccessibleName(ACCESSIBLE_NAME);
    setToolTip(TOOLTIP);
    setAcceptDrops(true);
    // The pad opens beside what the user is doing, and takes drops and clicks only.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 14, 8);
    layout->addWidget(icon_);
    layout->addWidget(text_);
    setTitle({});
}

void DropPad::setTitle(const menubar::StatusTitle& title) {
    const QString text = QString::fromStdString(title.text);
    icon_->setPixmap(statusPixmap(ICON_SIZE, title, icon_->devicePixelRatioF()));
    text_->setText(shownText(text));
    setToolTip(tooltipForTitle(text));
    // A fixed size (the least that shows every title so far) also tells tiling compositors to
    // float the pad rather than give it a whole tile.
    size_ = size_.expandedTo(sizeHint());
    setFixedSize(size_);
}

void DropPad::setDraggedOver(bool over) {
    if (draggedOver_ == over) return;
    draggedOver_ = over;
    setBackgroundRole(over ? QPalette::Highlight : QPalette::Window);
    text_->setForegroundRole(over ? QPalette::HighlightedText : QPalette::WindowText);
}

QString DropPad::titleText() const { return text_->text(); }

void DropPad::dragEnterEvent(QDragEnterEvent* event) { setDraggedOver(!answer(event).empty()); }

void DropPad::dragMoveEvent(QDragMoveEvent* event) { answer(event); }

void DropPad::dragLeaveEvent(QDragLeaveEvent* event) {
    setDraggedOver(false);
    QWidget::dragLeaveEvent(event);
}

void DropPad::dropEvent(QDropEvent* event) {
    setDraggedOver(false);
    const auto files = answer(event);
    if (!files.empty() && onDrop) onDrop(files);
}

void DropPad::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (onClick) onClick();
}

}  // namespace shell
