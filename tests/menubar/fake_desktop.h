#pragma once

#include "menubar/desktop.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A desktop that records every call and answers from a script. Nothing runs by itself: timers
// fire, posted tasks run and background tasks start only when the test says so, so every flow
// is replayed in one fixed order.
class FakeDesktop : public Desktop {
  public:
    struct TimerState {
        double seconds = 0;
        std::function<void()> fire;
        bool invalidated = false;
        bool fired = false;
    };

    // Every call, in order, one short line each ("title  0/3", "sound Glass", …). Only calls
    // made on the test's own thread are logged; postToMain is plumbing and is not.
    std::vector<std::string> calls;

    // Scripted answers, taken from the front. An unscripted prompt or chooser fails the test
    // and is answered as cancelled.
    std::deque<PromptAnswer> promptAnswers;
    std::deque<std::optional<std::vector<std::filesystem::path>>> panelAnswers;
    bool loginEnabled = false;
    // When set, switching the login item fails with this text and changes nothing.
    std::optional<std::string> loginFailure;

    // Whether the desktop confirms clipboard copies; when false, copies leave the clipboard
    // alone and are reported as failed.
    bool clipboardWorks = true;

    // What the calls left behind.
    std::optional<std::string> clipboard;
    std::string title;
    std::vector<PasswordPrompt> prompts;
    std::vector<OpenPanel> panels;
    std::vector<Notification> notifications;
    std::optional<std::vector<MenuEntry>> attachedMenu;
    // Kept from makeStatusItem, so a test can drop, click and choose like the user.
    StatusItemSetup statusItemSetup;
    bool statusItemHasButton = true;
    std::vector<std::shared_ptr<TimerState>> timers;

    // Fires timer `index` as the event loop would: once, unless invalidated.
    void fireTimer(std::size_t index);
    // The timers neither fired nor invalidated.
    std::vector<std::size_t> pendingTimers() const;
    // Runs posted main-thread tasks, in order, until none is left (tasks may post more).
    std::size_t drainMain();
    // Acts as the main thread's event loop while other threads post to it: runs posted tasks
    // in order, waiting for more, until `done()` holds after a task.
    void runMainUntil(const std::function<bool()>& done);
    // Runs the background tasks handed over so far, in order, on the calling thread.
    void runBackground();
    std::size_t backgroundTasks() const { return background_.size(); }

    std::unique_ptr<StatusItem> makeStatusItem(StatusItemSetup setup) override;
    // The copy's confirmation is posted to the main thread, as a desktop would report it.
    void setClipboardText(const std::string& text,
                          std::function<void(bool copied)> copied) override;
    void playSound(const std::string& name) override;
    std::unique_ptr<Timer> scheduleTimer(double seconds, std::function<void()> fire) override;
    void postToMain(std::function<void()> task) override;
    void runInBackground(std::function<void()> task) override;
    void activate() override;
    PromptAnswer runPasswordPrompt(const PasswordPrompt& prompt) override;
    std::string pasteKeyName() const override { return "Ctrl+V"; }
    std::optional<std::vector<std::filesystem::path>> runOpenPanel(const OpenPanel& panel) override;
    void openURL(const std::string& url) override;
    bool loginItemEnabled() override;
    std::optional<std::string> registerLoginItem() override;
    std::optional<std::string> unregisterLoginItem() override;
    void showDropPad() override;
    void notify(const Notification& notification) override;
    void terminate() override;
    // Logged as "restart" and the files' names.
    void restart(const std::vector<std::filesystem::path>& paths) override;

  private:
    std::optional<std::string> switchLogin(bool enable);

    mutable std::mutex mainMutex_;
    std::condition_variable mainPosted_;
    std::deque<std::function<void()>> main_;
    std::deque<std::function<void()>> background_;
};
