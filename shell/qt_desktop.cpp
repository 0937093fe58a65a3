#include "shell/qt_desktop.h"

#include "shell/choosers.h"
#include "shell/prompts.h"
#include "shell/status_item.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeySequence>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <cstdlib>

namespace shell {
namespace {

class QtTimer : public Timer {
  public:
    QtTimer(double seconds, std::function<void()> fire) : timer_(new QTimer) {
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer_, &QTimer::timeout, timer_, std::move(fire));
        timer_->start(std::chrono::milliseconds(std::llround(std::max(0.0, seconds) * 1000)));
    }
    // The handle may be dropped from inside the timer's own callback: the QTimer goes later.
    ~QtTimer() override {
        invalidate();
        timer_->deleteLater();
    }
    void invalidate() override { timer_->stop(); }

  private:
    QTimer* timer_;
};

// Runs a dialog so that it is in front and has the keyboard: the program has no window that
// would have brought it there.
int runInFront(QDialog& dialog) {
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
    return dialog.exec();
}

}  // namespace

QtDesktop::QtDesktop(Autostart autostart, std::filesystem::path program)
    : autostart_(std::move(autostart)), program_(std::move(program)) {
    if (program_.empty()) program_ = QCoreApplication::applicationFilePath().toStdString();
}

QtDesktop::~QtDesktop() { background_.waitForDone(); }

std::unique_ptr<StatusItem> QtDesktop::makeStatusItem(StatusItemSetup setup) {
    auto item = std::make_unique<QtStatusItem>(std::move(setup));
    statusItem_ = item.get();
    return item;
}

void QtDesktop::setClipboardText(const std::string& text, std::function<void(bool copied)> copied) {
    clipboard_.copy(text, std::move(copied));
}

void QtDesktop::playSound(const std::string& name) {
    if (!sounds_) sounds_ = std::make_unique<SoundPlayer>();
    sounds_->play(name);
}

std::unique_ptr<Timer> QtDesktop::scheduleTimer(double seconds, std::function<void()> fire) {
    return std::make_unique<QtTimer>(seconds, std::move(fire));
}

void QtDesktop::postToMain(std::function<void()> task) {
    // Queued calls to one receiver run in the order they were posted, also inside the
    // event loops of modal dialogs.
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

void QtDesktop::runInBackground(std::function<void()> task) { background_.start(std::move(task)); }

void QtDesktop::activate() {
    // Nothing to raise yet: every dialog brings itself to the front when it opens.
}

PromptAnswer QtDesktop::runPasswordPrompt(const PasswordPrompt& prompt) {
    PasswordDialog dialog(prompt);
    runInFront(dialog);
    return dialog.answer();
}

std::string QtDesktop::pasteKeyName() const {
    return QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText).toStdString();
}

std::optional<std::vector<std::filesystem::path>> QtDesktop::runOpenPanel(const OpenPanel& panel) {
    QFileDialog dialog;
    configureChooser(dialog, panel);
    if (runInFront(dialog) != QDialog::Accepted) return std::nullopt;
    return chosenPaths(dialog);
}

void QtDesktop::openURL(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

bool QtDesktop::loginItemEnabled() { return autostart_.enabled(); }

std::optional<std::string> QtDesktop::registerLoginItem() {
    // The drive this run talks to, for the runs the login starts.
    const char* drive = std::getenv("DRIVE_URL");
    return autostart_.enable(program_,
                             drive && *drive ? std::optional<std::string>(drive) : std::nullopt);
}

std::optional<std::string> QtDesktop::unregisterLoginItem() { return autostart_.disable(); }

void QtDesktop::terminate() {
    // An upload still running is waited for before the process ends; the icon goes now.
    if (statusItem_) statusItem_->hide();
    QCoreApplication::quit();
}

void QtDesktop::restart(const std::vector<std::filesystem::path>& paths) {
    restartWith_ = paths;
    terminate();
}

void QtDesktop::waitForBackgroundWork() { background_.waitForDone(); }

void QtDesktop::showDropPad() {
    if (statusItem_) statusItem_->showDropPad();
}

void QtDesktop::notify(const Notification& notification) {
    if (!notifier_) {
        notifier_ = std::make_unique<Notifier>(QGuiApplication::applicationDisplayName(),
                                               QGuiApplication::desktopFileName());
    }
    notifier_->show(notification);
}

}  // namespace shell
