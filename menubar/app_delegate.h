#pragma once

#include "menubar/desktop.h"
#include "menubar/drive_client.h"
#include "menubar/finish_plan.h"
#include "menubar/link_renewal.h"
#include "menubar/menu_entry.h"
#include "recents/recent.h"
#include "upload/item.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Clock;
class PreferenceStore;
}  // namespace platform

// The tray controller: keeps the interface's state and carries out the decisions of
// menu_entries.h, finish_plan.h, link_renewal.h and sign_in_prompt.h through the Desktop.
//
// Threading: every operation and every field belongs to the main thread. The work done
// elsewhere is the upload run and the renewal of expired links: each runs on a background
// thread and hands its results back through Desktop::postToMain, the upload its progress and
// then its outcome; so finished() always comes after the last progress title. The sign-in
// check and prompt stay on the main thread, before the work starts.
//
// Ownership: always held by a std::shared_ptr (see create). The status item's callbacks and
// the status timer refer to the controller weakly and do nothing once it is gone; a running
// upload keeps it alive until its outcome has been handled.
//
// An upload, from the main thread's point of view:
//
//   idle --upload(paths)--> collect --nothing--> "Nothing to upload" --> idle
//                               |
//                               v
//                        ensureSignedIn --cancelled--> "Nothing uploaded — sign-in cancelled"
//                               |     --unreachable--> "✕ Not uploaded: … cannot be reached"
//                               |     --new address--> restart with the files
//                               |
//                               v
//   busy: " 0/N", run on a background thread, " d/N" per finished file
//                               |
//                               v
//   finished(outcome): recent list, clipboard --> idle
//                               |
//                               v  (the desktop confirmed the copy, or said it failed)
//   announceFinished: status text, final title, sound, notification
//
// Copying recent links: the links that still work go to the clipboard at once; when some ran
// out, the controller signs in (main thread), says "Renewing …" in the status line, asks the
// drive for fresh links on a background thread and copies once they are back (linksRenewed).
// Further copies are ignored until then.
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
  public:
    // Uploads the items under the key prefix `into`, calling `progress(done, total)` from any
    // thread after each file, and returns one record per share link or throws. Blocks until
    // done. The programs pass the upload engine's run; tests pass their own.
    using UploadRun = std::function<std::vector<Recent>(
        const std::vector<Item>& items, const std::string& into,
        const std::function<void(std::int64_t done, std::int64_t total)>& progress)>;

    // The controller with its initial state; nothing is loaded or shown yet. The desktop, the
    // preference store, the drive and the clock must outlive it.
    static std::shared_ptr<AppDelegate> create(Desktop& desktop,
                                               platform::PreferenceStore& preferences,
                                               DriveClient& drive, const platform::Clock& clock,
                                               UploadRun run);

    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Once, when the desktop's event loop runs: loads the recent list, makes the status item
    // and builds the menu once.
    void applicationDidFinishLaunching();

    // Collects the dropped or chosen files and folders, makes sure the drive session is signed
    // in, and starts the upload in the background. Ignored while an upload runs.
    void upload(const std::vector<std::filesystem::path>& paths);
    // Shows `text` as the status line for `seconds`; the status line and the title beside the
    // icon are cleared when it expires. A newer status replaces an older one and its timer.
    void setStatus(const std::string& text, double seconds = 8);
    // The end of the upload that upload() started.
    void finished(const menubar::Outcome& outcome);
    // How making sure of the session ended.
    struct SignIn {
        enum class End { signedIn, cancelled, unreachable, addressChanged };
        End end = End::signedIn;
        // unreachable: why, in the transport's words.
        std::string why;
    };
    // Signed in when the drive says the session is, else after asking for the password until
    // the drive accepts one. A drive that cannot be reached ends it at once, without a prompt
    // (a password would not help); so does a new address typed in the prompt, which is kept
    // as the user's setting and applies from the next start.
    SignIn ensureSignedIn();

    // The menu's commands.
    void pick(bool directories);
    void pickFiles();
    void pickFolder();
    // Copies the link of the record at index `tag`; an index out of range does nothing.
    void copyRecent(std::int64_t tag);
    void copyAllRecent();
    void clearRecent();
    void openDrive();
    void toggleLogin();
    void signOut();
    // Runs the command of a chosen menu entry.
    void perform(MenuAction action, std::int64_t tag);

    // Decides the menu's entries from the current state.
    void rebuildMenu();
    // Rebuilds the menu, attaches it to the status item and opens it.
    void showMenu();
    // The desktop shows the menu by itself: rebuild it and attach it.
    void menuWillShow();
    // The menu closed: detach it, so the next click shows a freshly built one.
    void menuDidClose();

    // The state, for the main thread to read.
    bool hasStatusItem() const { return statusItem_ != nullptr; }
    const std::vector<MenuEntry>& menu() const { return menu_; }
    bool busy() const { return busy_; }
    bool renewing() const { return renewing_; }
    // Whether a session may be signed in (mayBeSignedIn): the menu offers "Sign Out" then.
    bool signedIn() const;
    const std::vector<Recent>& recents() const { return recents_; }
    const std::string& statusLine() const { return statusLine_; }

  private:
    AppDelegate(Desktop& desktop, platform::PreferenceStore& preferences, DriveClient& drive,
                const platform::Clock& clock, UploadRun run);

    void setTitle(const menubar::StatusTitle& title);
    // Shows `text` as the status line until another status replaces it: no timer clears it.
    void holdStatus(const std::string& text);
    // Now, in seconds since the reference date of Recent::when.
    double now() const;
    // The session cookie requests to the drive would carry now.
    std::optional<std::string> keptSession() const;
    // The status text, title, sound and notification that end an upload, once the desktop said
    // whether its links reached the clipboard. `notKept` is why the recent list was not saved.
    void announceFinished(const menubar::Outcome& outcome, bool copied,
                          const std::optional<std::string>& notKept);
    // The desktop notification at the end of an upload.
    void notifyFinished(const menubar::NoticePlan& notice, const menubar::Outcome& outcome);
    // Puts the upload's links on the clipboard again, for the notification's button.
    void copyLinksAgain(const std::string& text);
    // Copies the links of these records (one record, or all of them): at once when every link
    // still works, else after the drive renewed the expired ones in the background.
    void copyLinks(const std::vector<Recent>& records, bool all);
    // The drive's answers for the expired links of `records` are back: keeps the fresh links
    // in the list and copies.
    void linksRenewed(const std::vector<Recent>& records, bool all,
                      const std::vector<menubar::Renewal>& renewals);
    // The status of a copy from the menu, also as a short notification.
    void sayCopied(const menubar::StatusPlan& status);
    // Keeps the fresh links in the recent list, stored.
    void keepRenewed(const std::vector<Recent>& renewed);
    // Takes the stored list again, with the links other programs added since.
    void refreshRecents();
    // Says why files dropped were not uploaded: the drive could not be reached.
    void reportUnreachable(const std::vector<std::string>& names, const std::string& why);

    Desktop& desktop_;
    platform::PreferenceStore& preferences_;
    DriveClient& drive_;
    const platform::Clock& clock_;
    const UploadRun run_;

    // The state, read and written on the main thread only.
    // Made once at launch; none before.
    std::unique_ptr<StatusItem> statusItem_;
    // The entries of the last rebuild.
    std::vector<MenuEntry> menu_;
    // An upload runs: from its start until finished() has handled its outcome.
    bool busy_ = false;
    // Expired links are being renewed: from the copy that asked until linksRenewed.
    bool renewing_ = false;
    // The session cookie the drive last said was not signed in (on asking, or by refusing an
    // upload with 401); none before, or when the store held none. A newer cookie (a sign-in
    // here or by `vezo login`) is not this one.
    std::optional<std::string> endedSession_;
    // The recent links, newest first.
    std::vector<Recent> recents_;
    // The status text the menu shows at its top; empty when there is none.
    std::string statusLine_;
    // The timer that will clear statusLine_; none until the first status, and none while a
    // held status shows.
    std::unique_ptr<Timer> statusTimer_;
};
