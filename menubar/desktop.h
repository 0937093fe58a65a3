#pragma once

#include "menubar/menu_entry.h"
#include "menubar/status_title.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Everything the tray controller asks of the desktop, and nothing more. The Qt shell implements
// it for real; tests use a fake that records every call. No toolkit type appears here.
//
// Threading: the controller calls every operation below on the main thread (the thread that
// runs the desktop's event loop), except postToMain, which may be called from any thread.
// Every callback the controller hands over (status item callbacks, timers, posted tasks) must
// be run by the desktop on the main thread, never from inside the call that handed it over;
// the one exception is the task of runInBackground, which runs on a background thread.

// The tray icon: the button beside which a short title is shown, the drop target over it, and
// the place where the status menu opens. Owned by the controller; made once at launch.
class StatusItem {
  public:
    virtual ~StatusItem() = default;

    // False when the desktop could not show an icon (no system tray): then there is no drop
    // target and no click, titles go nowhere and the menu cannot be opened.
    virtual bool hasButton() const = 0;
    // The title shown beside the icon; the empty one shows the icon alone. Its kind says what
    // the text means, for desktops that draw it on the icon instead.
    virtual void setTitle(const menubar::StatusTitle& title) = 0;
    // Attaches the menu with these entries (a copy is kept) so that the next performClick
    // opens it. The entries stay as given while the menu is open.
    virtual void attachMenu(const std::vector<MenuEntry>& entries) = 0;
    // The item holds no menu afterwards.
    virtual void detachMenu() = 0;
    // Acts as a click on the button: opens the attached menu under the icon. Returns at once;
    // the menu's closing is reported through StatusItemSetup::onMenuClosed.
    virtual void performClick() = 0;
};

// What the controller gives the desktop when the status item is made. The callbacks refer to
// the controller weakly: once it is gone they do nothing.
struct StatusItemSetup {
    // The icon's accessible name; the desktop draws the icon itself.
    std::string accessibleName;
    std::string toolTip;
    // Files and folders dropped on the icon, in the drag's order; only called with at least
    // one local file. Drags without a local file are refused by the desktop.
    std::function<void(const std::vector<std::filesystem::path>&)> onDrop;
    // A press of any mouse button on the icon. The desktop opens nothing by itself.
    std::function<void()> onClick;
    // An entry of the attached menu was chosen: its action and tag.
    std::function<void(MenuAction, std::int64_t tag)> onChoose;
    // The attached menu closed, whether or not an entry was chosen. Called after onChoose.
    std::function<void()> onMenuClosed;
    // The desktop is about to show the menu by itself (a panel that draws the menu it was
    // given): the controller attaches freshly decided entries before it shows.
    std::function<void()> onMenuAboutToShow;
};

// A one-shot timer. Its callback runs once on the main thread after the interval unless the
// timer was invalidated first. Destroying the handle invalidates the timer as well.
class Timer {
  public:
    virtual ~Timer() = default;
    // Safe to call more than once, and after the timer fired.
    virtual void invalidate() = 0;
};

// The modal sign-in prompt: a message, a text under it, an editable field holding the drive's
// address (when `address` is present), a line saying why the last attempt failed (when `error`
// is not empty), an empty one-line field that hides what is typed, of the given size (when
// `passwordField`), and buttons in order (the first is the default one). The first field shown
// has the keyboard focus when the prompt opens.
struct PasswordPrompt {
    std::string message;
    std::string informativeText;
    std::optional<std::string> address;
    std::string error;
    bool passwordField = true;
    std::vector<std::string> buttons;
    int fieldWidth = 260;
    int fieldHeight = 24;

    bool operator==(const PasswordPrompt&) const = default;
};

struct PromptAnswer {
    // True only when the first button was pressed; closing the prompt in any other way
    // (another button, Escape, the window's close box) counts as cancelling.
    bool confirmed = false;
    // The password field's text exactly as typed, untrimmed. The controller never stores,
    // logs or shows it, and the desktop must not either.
    std::string text;
    // The address field's text as it stands, untrimmed; empty when the prompt had none.
    std::string address;
};

// A desktop notification. The server decides how it looks and whether it offers buttons.
struct Notification {
    std::string summary;
    std::string body;
    // Stays until the user dismisses it; otherwise it goes by itself after a while.
    bool persistent = false;
    // Buttons in order, each with what choosing it does (run on the main thread), for servers
    // that offer them.
    struct Action {
        std::string label;
        std::function<void()> run;
    };
    std::vector<Action> actions;
};

// The modal file chooser.
struct OpenPanel {
    bool canChooseFiles = true;
    bool canChooseDirectories = false;
    bool allowsMultipleSelection = true;
    // Label of the confirm button.
    std::string prompt;
    // Text shown in the chooser, saying what to choose.
    std::string message;
};

class Desktop {
  public:
    virtual ~Desktop() = default;

    // Makes the tray icon with its icon, tooltip and drop target. Called once, at launch.
    virtual std::unique_ptr<StatusItem> makeStatusItem(StatusItemSetup setup) = 0;

    // Puts exactly this plain text (possibly empty) on the system clipboard. `copied` runs once,
    // later, on the main thread: with true when the desktop has confirmed that the clipboard now
    // holds the text, with false when it could not put it there or cannot tell. Some desktops
    // take a clipboard only from the program the user is working in, so a copy nobody clicked
    // for may fail; the controller then says so rather than claim the copy.
    virtual void setClipboardText(const std::string& text,
                                  std::function<void(bool copied)> copied) = 0;

    // Plays a named sound without waiting for it: "Glass" marks success, "Basso" failure.
    // A name the desktop cannot play is silently skipped.
    virtual void playSound(const std::string& name) = 0;

    // Schedules a one-shot timer on the main thread's event loop.
    virtual std::unique_ptr<Timer> scheduleTimer(double seconds, std::function<void()> fire) = 0;

    // Runs the task on the main thread, after the tasks posted before it (first in, first
    // out). Callable from any thread, and safe while the main thread is busy or modal.
    virtual void postToMain(std::function<void()> task) = 0;

    // Runs the task on a background thread. The task may block for a long time. The desktop
    // must not end the process while such a task still runs without waiting for it.
    virtual void runInBackground(std::function<void()> task) = 0;

    // Brings the program to the front so that a prompt or chooser gets the keyboard.
    virtual void activate() = 0;

    // Runs the sign-in prompt modally and returns how it ended.
    virtual PromptAnswer runPasswordPrompt(const PasswordPrompt& prompt) = 0;

    // How the user writes the paste key here, for texts that mention it ("Ctrl+V").
    virtual std::string pasteKeyName() const = 0;

    // Runs the file chooser modally. The chosen local paths in the chooser's order, or
    // nothing when the user cancelled.
    virtual std::optional<std::vector<std::filesystem::path>> runOpenPanel(
        const OpenPanel& panel) = 0;

    // Hands an address to the system to open in the default browser. Failures are ignored.
    virtual void openURL(const std::string& url) = 0;

    // Whether the program is registered to start at login.
    virtual bool loginItemEnabled() = 0;
    // Register or unregister the start at login. Nothing on success; on failure the system's
    // text saying why, for the user.
    virtual std::optional<std::string> registerLoginItem() = 0;
    virtual std::optional<std::string> unregisterLoginItem() = 0;

    // Shows the window that takes dropped files, for desktops whose tray takes none.
    virtual void showDropPad() = 0;

    // Hands a notification to the desktop's notification server; nothing when there is none.
    virtual void notify(const Notification& notification) = 0;

    // Ends the event loop; the program then exits. Called for the menu's quit entry.
    virtual void terminate() = 0;

    // Ends the program as terminate does, then starts it again with these files to upload: the
    // drive's address is read once per process, so a new one takes effect in a new process.
    virtual void restart(const std::vector<std::filesystem::path>& paths) = 0;
};
