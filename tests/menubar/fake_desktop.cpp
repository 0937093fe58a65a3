/*
 * Plays the desktop for tests of the controller: what the controller asks for is written to
 * `calls` as lines of text, while prompts and file choosers take their answers from queues the
 * test fills beforehand. Nothing runs by itself: posted tasks wait for drainMain() or
 * runMainUntil(), background work for runBackground() and timers for fireTimer(), so the test
 * decides the order. Only the main queue is locked, which lets other threads post to it; the
 * remaining state belongs to the test's own thread.
 */
#include "fake_desktop.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// Keeps no state of its own and writes into the desktop by reference, so the desktop must outlive
// it.
class FakeStatusItem : public StatusItem {
  public:
    explicit FakeStatusItem(FakeDesktop& desktop) : desktop_(desktop) {}

    bool hasButton() const override { return desktop_.statusItemHasButton; }
    void setTitle(const menubar::StatusTitle& title) override {
        desktop_.calls.push_back("title " + title.text);
        desktop_.title = title.text;
    }
    void attachMenu(const std::vector<MenuEntry>& entries) override {
        desktop_.calls.push_back("attach menu");
        desktop_.attachedMenu = entries;
    }
    void detachMenu() override {
        desktop_.calls.push_back("detach menu");
        desktop_.attachedMenu.reset();
    }
    void performClick() override { desktop_.calls.push_back("click"); }

  private:
    FakeDesktop& desktop_;
};

// Shares its state with the desktop's list, so a test can still look at a timer whose handle is
// gone.
class FakeTimer : public Timer {
  public:
    explicit FakeTimer(std::shared_ptr<FakeDesktop::TimerState> state) : state_(std::move(state)) {}
    // Dropping the handle cancels the timer, just as invalidate() does.
    ~FakeTimer() override { state_->invalidated = true; }
    void invalidate() override { state_->invalidated = true; }

  private:
    std::shared_ptr<FakeDesktop::TimerState> state_;
};

}  // namespace

void FakeDesktop::fireTimer(std::size_t index) {
    // On a bad index this records a failure and returns, so the lookup below is not reached.
    ASSERT_LT(index, timers.size());
    TimerState& timer = *timers[index];
    if (timer.invalidated || timer.fired) return;
    // Set before the callback runs, so the timer no longer counts as pending inside it and cannot
    // fire twice.
    timer.fired = true;
    timer.fire();
}

std::vector<std::size_t> FakeDesktop::pendingTimers() const {
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < timers.size(); ++i) {
        if (!timers[i]->invalidated && !timers[i]->fired) pending.push_back(i);
    }
    return pending;
}

// Also runs tasks that are posted by the tasks it runs, and returns how many ran.
std::size_t FakeDesktop::drainMain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mainMutex_);
            if (main_.empty()) return ran;
            task = std::move(main_.front());
            main_.pop_front();
        }
        // Runs outside the lock, because a task may call postToMain(), which takes the same one.
        task();
        ++ran;
    }
}

// Checks done() before each task and leaves later ones queued. The wait has no time limit, so
// something must keep posting until done() holds.
void FakeDesktop::runMainUntil(const std::function<bool()>& done) {
    while (!done()) {
        std::function<void()> task;
        {
            std::unique_lock lock(mainMutex_);
            mainPosted_.wait(lock, [this] { return !main_.empty(); });
            task = std::move(main_.front());
            main_.pop_front();
        }
        task();
    }
}

void FakeDesktop::runBackground() {
    while (!background_.empty()) {
        // Taken off the queue before it runs, so the task can add more work, which this loop then
        // runs too.
        auto task = std::move(background_.front());
        background_.pop_front();
        task();
    }
}

std::unique_ptr<StatusItem> FakeDesktop::makeStatusItem(StatusItemSetup setup) {
    calls.push_back("make status item");
    statusItemSetup = std::move(setup);
    return std::make_unique<FakeStatusItem>(*this);
}

void FakeDesktop::setClipboardText(const std::string& text,
                                   std::function<void(bool copied)> copied) {
    calls.push_back((clipboardWorks ? "clipboard " : "clipboard refused ") + text);
    if (clipboardWorks) clipboard = text;
    // The answer arrives through the main queue, not during the call. It carries the value of
    // clipboardWorks from now, even if the test changes it before draining.
    postToMain([copied = std::move(copied), works = clipboardWorks] { copied(works); });
}

void FakeDesktop::playSound(const std::string& name) { calls.push_back("sound " + name); }

std::unique_ptr<Timer> FakeDesktop::scheduleTimer(double seconds, std::function<void()> fire) {
    // The number is the timer's index for fireTimer(), starting at 0. Fractions are cut here,
    // while the state keeps the exact seconds.
    calls.push_back("timer " + std::to_string(timers.size()) + " " +
                    std::to_string(static_cast<int>(seconds)) + "s");
    auto state = std::make_shared<TimerState>();
    state->seconds = seconds;
    state->fire = std::move(fire);
    timers.push_back(state);
    return std::make_unique<FakeTimer>(state);
}

void FakeDesktop::postToMain(std::function<void()> task) {
    {
        std::lock_guard lock(mainMutex_);
        main_.push_back(std::move(task));
    }
    mainPosted_.notify_one();
}

void FakeDesktop::runInBackground(std::function<void()> task) {
    background_.push_back(std::move(task));
}

void FakeDesktop::activate() { calls.push_back("activate"); }

PromptAnswer FakeDesktop::runPasswordPrompt(const PasswordPrompt& prompt) {
    calls.push_back("prompt");
    prompts.push_back(prompt);
    // An unplanned prompt fails the test and gets an empty answer, since front() needs a queue
    // that is not empty.
    if (promptAnswers.empty()) {
        ADD_FAILURE() << "unexpected password prompt";
        return {};
    }
    PromptAnswer answer = promptAnswers.front();
    promptAnswers.pop_front();
    // An answer that says nothing of the address leaves the field as the prompt filled it.
    if (answer.address.empty() && prompt.address) answer.address = *prompt.address;
    return answer;
}

std::optional<std::vector<std::filesystem::path>> FakeDesktop::runOpenPanel(
    const OpenPanel& panel) {
    calls.push_back("chooser");
    panels.push_back(panel);
    if (panelAnswers.empty()) {
        ADD_FAILURE() << "unexpected file chooser";
        return std::nullopt;
    }
    auto answer = panelAnswers.front();
    panelAnswers.pop_front();
    return answer;
}

void FakeDesktop::openURL(const std::string& url) { calls.push_back("open " + url); }

bool FakeDesktop::loginItemEnabled() { return loginEnabled; }

std::optional<std::string> FakeDesktop::switchLogin(bool enable) {
    calls.push_back(enable ? "register login item" : "unregister login item");
    // A planned failure leaves loginEnabled unchanged, though the attempt is already in `calls`.
    if (loginFailure) return loginFailure;
    loginEnabled = enable;
    return std::nullopt;
}

std::optional<std::string> FakeDesktop::registerLoginItem() { return switchLogin(true); }

std::optional<std::string> FakeDesktop::unregisterLoginItem() { return switchLogin(false); }

void FakeDesktop::showDropPad() { calls.push_back("drop pad"); }

void FakeDesktop::notify(const Notification& notification) {
    calls.push_back("notify " + notification.summary);
    notifications.push_back(notification);
}

void FakeDesktop::terminate() { calls.push_back("terminate"); }

void FakeDesktop::restart(const std::vector<std::filesystem::path>& paths) {
    std::string line = "restart";
    // Only file names are recorded, so expected lines do not depend on the folder.
    for (const auto& path : paths) line += " " + path.filename().string();
    calls.push_back(line);
}
