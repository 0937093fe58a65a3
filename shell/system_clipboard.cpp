#include "shell/system_clipboard.h"

#include "shell/wayland_clipboard.h"
#include "shell/x11_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaObject>

namespace shell {
namespace {

// Qt's clipboard, read back to confirm. On Wayland the read-back shows Qt's own copy even when
// the compositor refused the selection, so nothing is confirmed there.
class ToolkitClipboard final : public ClipboardWriter {
  public:
    void copy(const std::string& text, std::function<void(bool copied)> copied) override {
        QClipboard& clipboard = *QGuiApplication::clipboard();
        const QString wanted = QString::fromStdString(text);
        clipboard.setText(wanted, QClipboard::Clipboard);
        const bool confirmed =
            !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) &&
            clipboard.text(QClipboard::Clipboard) == wanted;
        QMetaObject::invokeMethod(
            qApp, [copied = std::move(copied), confirmed] { copied(confirmed); },
            Qt::QueuedConnection);
    }

    bool connected() const override { return true; }
};

}  // namespace

void SystemClipboard::copy(const std::string& text, std::function<void(bool copied)> copied) {
    if (writer_ && !writer_->connected()) writer_.reset();
    if (!writer_) writer_ = connectWaylandClipboard();
    if (!writer_) writer_ = connectX11Clipboard();
    if (!writer_) writer_ = std::make_unique<ToolkitClipboard>();
    writer_->copy(text, std::move(copied));
}

}  // namespace shell
