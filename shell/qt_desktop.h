#pragma once

#include "menubar/desktop.h"
#include "shell/autostart.h"
#include "shell/notifier.h"
#include "shell/sounds.h"
#include "shell/system_clipboard.h"

#include <QPointer>
#include <QThreadPool>

#include <memory>

namespace shell {

class QtStatusItem;

// The desktop on Linux, through Qt: tray icon and drop pad, menu, clipboard, sound theme,
// timers, the event loop, prompts and choosers, the browser, and the XDG autostart entry.
// Made on the main thread after the QApplication, and destroyed before it.
class QtDesktop : public Desktop {
  public:
    // The autostart entry is kept at `autostart` and starts the program at `program`.
    explicit QtDesktop(Autostart autostart = Autostart(), std::filesystem::path program = {});
    // Waits for the background tasks still running.
    ~QtDesktop() override;

    std::unique_ptr<StatusItem> makeStatusItem(StatusItemSetup setup) override;
    void setClipboardText(const std::string& text,
                          std::function<void(bool copied)> copied) override;
    void playSound(const std::string& name) override;
    std::unique_ptr<Timer> scheduleTimer(double seconds, std::function<void()> fire) override;
    void postToMain(std::function<void()> task) override;
    void runInBackground(std::function<void()> task) override;
    void activate() override;
    PromptAnswer runPasswordPrompt(const PasswordPrompt& prompt) override;
    std::string pasteKeyName() const override;
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanel& panel) override;
    void openURL(const std::string& url) override;
    bool loginItemEnabled() override;
    std::optional<std::string> registerLoginItem() override;
    std::optional<std::string> unregisterLoginItem() override;
    // Shows the drop pad of the status item, once it exists.
    void showDropPad() override;
    void notify(const Notification& notification) override;
    void terminate() override;
    // Ends the event loop and keeps the files for the start that follows (restartRequest).
    void restart(const std::vector<std::filesystem::path>& paths) override;
    // Set once restart was asked for: the files the new start uploads.
    const std::optional<std::vector<std::filesystem::path>>& restartRequest() const {
        return restartWith_;
    }

    // Blocks until the background tasks have ended. Their last posts to the main thread are
    // then queued, for the caller to run or drop.
    void waitForBackgroundWork();

  private:
    Autostart autostart_;
    std::filesystem::path program_;
    QPointer<QtStatusItem> statusItem_;
    SystemClipboard clipboard_;
    std::unique_ptr<SoundPlayer> sounds_;
    std::unique_ptr<Notifier> notifier_;
    QThreadPool background_;
    std::optional<std::vector<std::filesystem::path>> restartWith_;
};

}  // namespace shell
