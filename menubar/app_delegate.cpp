/*
 * Carries out the tray's actions: uploading, copying and renewing share links, signing in and out,
 * and keeping menu and status line current. Drops arrive at upload and menu choices at perform.
 * Uploads and renewals sign in if needed, run in the background and post their result to the main
 * thread, where finished or linksRenewed updates the state and tells the user. busy_ and renewing_
 * turn away a second job of the same kind, while statusLine_, recents_ and endedSession_ feed the
 * next menu built. Callbacks need a shared owner, so objects come from create, and
 * applicationDidFinishLaunching must run before there is a status item.
 */
#include "menubar/app_delegate.h"

#include "api/api_error.h"
#include "api/sign_in.h"
#include "main/settings.h"
#include "menubar/menu_entries.h"
#include "menubar/sign_in_prompt.h"
#include "menubar/status_texts.h"
#include "platform/clock.h"
#include "platform/error_text.h"
#include "platform/password.h"
#include "platform/preferences.h"
#include "recents/recents_store.h"
#include "upload/collect.h"

#include <exception>
#include <utility>

using namespace menubar;

std::shared_ptr<AppDelegate> AppDelegate::create(Desktop& desktop,
                                                 platform::PreferenceStore& preferences,
                                                 DriveClient& drive, const platform::Clock& clock,
                                                 UploadRun run) {
    return std::shared_ptr<AppDelegate>(
        new AppDelegate(desktop, preferences, drive, clock, std::move(run)));
}

AppDelegate::AppDelegate(Desktop& desktop, platform::PreferenceStore& preferences,
                         DriveClient& drive, const platform::Clock& clock, UploadRun run)
    : desktop_(desktop),
      preferences_(preferences),
      drive_(drive),
      clock_(clock),
      run_(std::move(run)) {}

void AppDelegate::applicationDidFinishLaunching() {
    // Loaded before the menu is built below, which lists them.
    recents_ = loadRecents(preferences_);

    StatusItemSetup setup;
    setup.accessibleName = "Nubela Vezo";
    setup.toolTip = TRAY_TOOLTIP;
    // The callbacks go to the status item, which this object holds in turn. Strong references in
    // them could keep both alive through each other; with weak ones, an event that comes after the
    // controller is gone does nothing.
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    setup.onDrop = [weak](const std::vector<std::filesystem::path>& paths) {
        if (auto self = weak.lock()) self->upload(paths);
    };
    setup.onClick = [weak] {
        if (auto self = weak.lock()) self->showMenu();
    };
    setup.onChoose = [weak](MenuAction action, std::int64_t tag) {
        if (auto self = weak.lock()) self->perform(action, tag);
    };
    setup.onMenuClosed = [weak] {
        if (auto self = weak.lock()) self->menuDidClose();
    };
    setup.onMenuAboutToShow = [weak] {
        if (auto self = weak.lock()) self->menuWillShow();
    };
    statusItem_ = desktop_.makeStatusItem(std::move(setup));

    rebuildMenu();
}

// Must run on the main thread. A request made while an upload runs is dropped. Files are collected
// before signing in, so a drop that holds nothing to upload never brings up the password prompt.
void AppDelegate::upload(const std::vector<std::filesystem::path>& paths) {
    if (busy_) return;
    Uploader::Collected collected = Uploader::collect(paths);
    if (collected.items.empty()) {
        setStatus(Uploader::NOTHING_TO_UPLOAD);
        return;
    }
    const SignIn signIn = ensureSignedIn();
    if (signIn.end != SignIn::End::signedIn) {
        std::vector<std::string> names;
        for (const Item& item : collected.items) names.emplace_back(item.relPath());
        switch (signIn.end) {
            case SignIn::End::unreachable:
                return reportUnreachable(names, signIn.why);
            case SignIn::End::addressChanged:
                // The address is fixed for the whole process, so a new one takes a restart. The
                // original paths are handed over, not the collected items, and the new process
                // collects them again.
                return desktop_.restart(paths);
            default:
                return setStatus(UPLOAD_SIGN_IN_CANCELLED);
        }
    }

    // Set only once the sign-in succeeded, so the early returns above need not undo it; finished
    // clears it.
    busy_ = true;
    const auto total = static_cast<std::int64_t>(collected.items.size());
    setTitle(progressTitle(0, total));
    std::string prefix = DROP_PREFIX;
    // A collection with the folder name "Photos" goes under "Vezo/Photos/", one without a folder
    // name directly under "Vezo/".
    if (collected.folderName) prefix += *collected.folderName + "/";

    // The run keeps the controller alive until its outcome is handled, and hands that last
    // reference to the main thread with the outcome, so the controller is never destroyed on
    // the background thread. Progress titles and the outcome travel through the main thread's
    // queue, which keeps their order: the outcome is posted only after run_ returned, so after
    // the last progress report.
    desktop_.runInBackground([self = shared_from_this(), items = std::move(collected.items),
                              prefix = std::move(prefix)]() mutable {
        Desktop& desktop = self->desktop_;
        // Progress reports hold the controller only weakly, so `self` stays the one strong
        // reference of this task, and the last post can move it to the main thread.
        const std::weak_ptr<AppDelegate> weak = self;
        Outcome outcome;
        try {
            outcome =
                self->run_(items, prefix, [&desktop, weak](std::int64_t done, std::int64_t all) {
                    desktop.postToMain([weak, done, all] {
                        if (auto alive = weak.lock()) alive->setTitle(progressTitle(done, all));
                    });
                });
        } catch (...) {
            // A failure travels as an outcome too, so finished runs in either case and clears
            // busy_. Otherwise one failed upload would block all later ones.
            outcome = std::current_exception();
        }
        desktop.postToMain(
            [self = std::move(self), outcome = std::move(outcome)] { self->finished(outcome); });
    });
}

void AppDelegate::reportUnreachable(const std::vector<std::string>& names, const std::string& why) {
    setStatus(notUploadedText(names, BASE(), why), FAILURE_SECONDS);
    // The timer started by setStatus clears the title along with the text, so this one also goes
    // after FAILURE_SECONDS.
    setTitle(failureTitle());
    desktop_.playSound("Basso");
    const NoticePlan notice = unreachableNotice(names, BASE(), why);
    Notification notification;
    notification.summary = notice.summary;
    notification.body = notice.body;
    notification.persistent = notice.persistent;
    desktop_.notify(notification);
}

void AppDelegate::holdStatus(const std::string& text) {
    statusLine_ = text;
    statusTimer_.reset();
}

void AppDelegate::setStatus(const std::string& text, double seconds) {
    statusLine_ = text;
    // The earlier message's timer must be stopped, or it would wipe the new text too soon: with a
    // 5-second message at 0 s and another at 3 s, the second would vanish at 5 s.
    if (statusTimer_) statusTimer_->invalidate();
    statusTimer_ = desktop_.scheduleTimer(seconds, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->statusLine_.clear();
            self->setTitle({});
        }
    });
}

void AppDelegate::finished(const Outcome& outcome) {
    // Cleared before the links are stored and copied, so a new upload can start without waiting
    // for the clipboard's answer.
    busy_ = false;
    setTitle({});
    // Remembers the session that the outcome showed to be over; signedIn() weighs the kept session
    // against it when the menu is built.
    if (endedSession(outcome)) endedSession_ = keptSession();
    const auto* links = std::get_if<std::vector<Recent>>(&outcome);
    // A failed upload has no links: it is announced at once, and the clipboard keeps what it held.
    if (!links) return announceFinished(outcome, false, std::nullopt);
    std::optional<std::string> notKept;
    try {
        recents_ = storeRecents(preferences_, *links);
    } catch (...) {
        // The links stay in the menu for this run; the user learns that they will not be there
        // after a restart.
        recents_ = addRecents(*links, recents_);
        notKept = platform::errorText(std::current_exception());
    }
    // What the user is told waits for the desktop to confirm the copy.
    desktop_.setClipboardText(linkLines(*links),
                              [weak = weak_from_this(), outcome, notKept](bool copied) {
                                  // `outcome` and `notKept` are captured by value, because
                                  // finished may have returned, and its argument be gone, by the
                                  // time the desktop answers.
                                  if (auto self = weak.lock())
                                      self->announceFinished(outcome, copied, notKept);
                              });
}

// Tells the user the result through status line, title, sound and notification. `copied` says
// whether the links reached the clipboard, and `notKept` holds the error text when they could not
// be stored.
void AppDelegate::announceFinished(const Outcome& outcome, bool copied,
                                   const std::optional<std::string>& notKept) {
    const FinishPlan plan = finishPlan(outcome, LINK_DAYS, copied, BASE());
    std::string status = plan.status;
    double seconds = plan.seconds;
    // Links that were not stored change the message even when the upload succeeded, and it then
    // stays for FAILURE_SECONDS whatever the plan said.
    if (notKept) {
        status = recentsNotSavedText(status, *notKept);
        seconds = FAILURE_SECONDS;
    }
    setStatus(status, seconds);
    setTitle(plan.title);
    desktop_.playSound(plan.sound);
    notifyFinished(noticePlan(outcome, copied, LINK_DAYS, BASE(), notKept), outcome);
}

void AppDelegate::notifyFinished(const NoticePlan& notice, const Outcome& outcome) {
    Notification notification;
    notification.summary = notice.summary;
    notification.body = notice.body;
    notification.persistent = notice.persistent;
    const std::weak_ptr<AppDelegate> weak = weak_from_this();
    const auto* links = std::get_if<std::vector<Recent>>(&outcome);
    // The text for the button is built now and travels with it, so a later click copies this
    // upload's links even if recents_ has changed since.
    if (notice.offerCopyLinks && links) {
        notification.actions.push_back({COPY_LINKS, [weak, text = linkLines(*links)] {
                                            if (auto self = weak.lock()) self->copyLinksAgain(text);
                                        }});
    }
    notification.actions.push_back({OPEN_DRIVE, [weak] {
                                        if (auto self = weak.lock()) self->openDrive();
                                    }});
    desktop_.notify(notification);
}

void AppDelegate::copyLinksAgain(const std::string& text) {
    desktop_.setClipboardText(text, [weak = weak_from_this()](bool copied) {
        if (auto self = weak.lock())
            self->setStatus(copied ? LINKS_COPIED_AGAIN : LINKS_NOT_COPIED);
    });
}

// Returns at once when the drive accepts the current session; otherwise prompts until the user
// signs in, cancels or changes the address, or the drive cannot be reached. A default SignIn,
// returned as {}, means signed in. `error` carries the reason for a failed round into the next
// prompt.
AppDelegate::SignIn AppDelegate::ensureSignedIn() {
    try {
        if (drive_.signedIn()) return {};
    } catch (const API::Unreachable& e) {
        return {SignIn::End::unreachable, e.message};
    }
    // The drive did not accept this session, so it is noted as ended before prompting. The menu
    // then knows of it even if the user cancels.
    endedSession_ = keptSession();
    std::string error;
    for (;;) {
        desktop_.activate();
        PromptAnswer answer = desktop_.runPasswordPrompt(
            signInPrompt(desktop_.pasteKeyName(), driveAddress(), error));
        if (!answer.confirmed) return {SignIn::End::cancelled, ""};
        // The address is looked at before the password is used. When it changed, the function
        // returns without signing in, so a password typed for the new drive is not sent to the old
        // one.
        const AddressChange change = addressChange(answer.address, BASE());
        if (change.kind == AddressChange::Kind::unusable) {
            error = NOT_AN_ADDRESS;
            continue;
        }
        if (change.kind == AddressChange::Kind::changed) {
            try {
                saveAddress(preferences_, change.url);
            } catch (...) {
                error = "The address could not be kept: " +
                        platform::errorText(std::current_exception());
                // Nothing was saved, so a restart would come up with the old address; the prompt
                // is shown again with the reason instead.
                continue;
            }
            return {SignIn::End::addressChanged, ""};
        }
        try {
            drive_.signIn(platform::trimPassword(answer.text));
            return {};
        } catch (const API::Unreachable& e) {
            // Another password would not help here, so this ends the loop and leaves the message
            // to the caller.
            return {SignIn::End::unreachable, e.message};
        } catch (...) {
            // Asked again in the same prompt, which says why.
            error = signInFailureText(platform::errorText(std::current_exception()),
                                      answer.text.empty());
        }
    }
}

// Offers either files or folders, not both at once. A chooser closed without a choice gives no
// value, and nothing happens.
void AppDelegate::pick(bool directories) {
    desktop_.activate();
    OpenPanel panel;
    panel.canChooseFiles = !directories;
    panel.canChooseDirectories = directories;
    panel.allowsMultipleSelection = true;
    panel.prompt = CHOOSER_CONFIRM;
    panel.message = directories ? CHOOSE_FOLDER_MESSAGE : CHOOSE_FILES_MESSAGE;
    if (auto chosen = desktop_.runOpenPanel(panel)) upload(*chosen);
}

void AppDelegate::pickFiles() { pick(false); }

void AppDelegate::pickFolder() { pick(true); }

void AppDelegate::copyRecent(std::int64_t tag) {
    // The tag is an index into recents_ and comes from a menu built earlier, so it is checked
    // against the list as it is now: with three records, 0 to 2 pass, while -1 and 3 are ignored.
    if (tag < 0 || tag >= static_cast<std::int64_t>(recents_.size())) return;
    copyLinks({recents_[static_cast<std::size_t>(tag)]}, false);
}

void AppDelegate::copyAllRecent() { copyLinks(recents_, true); }

// Copies the links of `records`, first renewing those that have expired. `all` tells a copy of the
// whole list from that of a single entry and is passed on to the plan that words the result. A
// request made during a renewal is ignored.
void AppDelegate::copyLinks(const std::vector<Recent>& records, bool all) {
    if (renewing_) return;
    std::vector<std::string> expired;
    for (std::size_t i : expiredRecords(records, now(), static_cast<int>(LINK_DAYS))) {
        expired.push_back(records[i].name);
    }
    // With nothing expired, the copy goes straight on with an empty list of renewals, so it needs
    // neither a sign-in nor the drive.
    if (expired.empty()) return linksRenewed(records, all, {});
    const SignIn signIn = ensureSignedIn();
    switch (signIn.end) {
        case SignIn::End::signedIn:
            break;
        case SignIn::End::unreachable:
            return setStatus(unreachableText(BASE(), signIn.why), FAILURE_SECONDS);
        case SignIn::End::addressChanged:
            // There are no files to hand over; the copy itself is not carried across the restart.
            return desktop_.restart({});
        case SignIn::End::cancelled:
            return setStatus(SIGN_IN_CANCELLED, FAILURE_SECONDS);
    }

    renewing_ = true;
    holdStatus(renewingText(expired.size()));
    // As with an upload: the task keeps the controller alive and hands that reference back to
    // the main thread with the answers. Records are taken by value: the list may change (an
    // upload ends, the menu reloads it) while the drive answers.
    desktop_.runInBackground([self = shared_from_this(), records, all, expired] {
        std::vector<Renewal> renewals = renewLinks(self->drive_, expired, LINK_DAYS);
        // Taken before `self` is moved into the posted task, after which it can no longer be used
        // to reach the desktop.
        Desktop& desktop = self->desktop_;
        desktop.postToMain([self = std::move(self), records, all, renewals = std::move(renewals)] {
            self->linksRenewed(records, all, renewals);
        });
    });
}

// Second half of copyLinks, on the main thread: reached directly when no link had expired,
// otherwise with the drive's answers.
void AppDelegate::linksRenewed(const std::vector<Recent>& records, bool all,
                               const std::vector<Renewal>& renewals) {
    renewing_ = false;
    const CopyPlan plan = copyPlan(records, renewals, all, now(), LINK_DAYS);
    // Kept before the failure is looked at, so links that were renewed are not lost when the copy
    // as a whole is given up.
    keepRenewed(plan.renewed);
    if (plan.failure) return sayCopied(*plan.failure);
    desktop_.setClipboardText(linkLines(plan.links), [weak = weak_from_this(), plan](bool copied) {
        auto self = weak.lock();
        if (!self) return;
        // Success is claimed only once the desktop has confirmed the copy.
        self->sayCopied(copied ? plan.copied : plan.notCopied);
    });
}

void AppDelegate::sayCopied(const StatusPlan& status) {
    setStatus(status.text, status.seconds);
    // The menu that would show the status line has closed with the click that copied: the
    // user learns what happened where they look.
    Notification notification;
    notification.summary = status.text;
    desktop_.notify(notification);
}

// Saves one link at a time, so a failure with one does not stop the others from being stored.
void AppDelegate::keepRenewed(const std::vector<Recent>& renewed) {
    for (const Recent& fresh : renewed) {
        try {
            recents_ = renewRecent(preferences_, fresh.name, fresh.url, fresh.when);
        } catch (const std::exception&) {
            // The fresh link still works; only the stored list keeps the old one until next time.
            for (Recent& kept : recents_) {
                // The loop goes on after a match, so each entry of that name gets the fresh link.
                if (kept.name == fresh.name) kept = fresh;
            }
        }
    }
}

void AppDelegate::clearRecent() {
    recents_.clear();
    try {
        clearRecents(preferences_);
    } catch (...) {
        // The stored list would come back at the next start: say so rather than pretend.
        setStatus(failureText(platform::errorText(std::current_exception())));
    }
}

void AppDelegate::openDrive() { desktop_.openURL(BASE()); }

void AppDelegate::toggleLogin() {
    // The desktop is asked for the present state on each click, so the toggle also follows a
    // change made outside this program. A value in `failure` is the error's text; none means it
    // worked.
    const auto failure =
        desktop_.loginItemEnabled() ? desktop_.unregisterLoginItem() : desktop_.registerLoginItem();
    if (failure) setStatus(failureText(*failure));
}

void AppDelegate::signOut() {
    // Stays null when the drive confirmed the sign-out, which is how signOutPlan tells success
    // from failure.
    std::exception_ptr failure;
    try {
        drive_.signOut();
    } catch (...) {
        failure = std::current_exception();
    }
    // A drive that confirmed dropped the cookie; one that knows no such session may leave it,
    // which then is not offered again. Otherwise the menu still offers "Sign Out".
    const SignOutPlan plan = signOutPlan(failure);
    if (plan.ended) endedSession_ = keptSession();
    setStatus(plan.status, plan.seconds);
}

// The single entry for menu choices. `tag` matters only to copyRecent. The switch has no default,
// so a compiler that warns about unhandled enumerators points out a new MenuAction missing here.
void AppDelegate::perform(MenuAction action, std::int64_t tag) {
    switch (action) {
        case MenuAction::none:
            return;
        case MenuAction::pickFiles:
            return pickFiles();
        case MenuAction::pickFolder:
            return pickFolder();
        case MenuAction::copyRecent:
            return copyRecent(tag);
        case MenuAction::copyAllRecent:
            return copyAllRecent();
        case MenuAction::clearRecent:
            return clearRecent();
        case MenuAction::openDrive:
            return openDrive();
        case MenuAction::toggleLogin:
            return toggleLogin();
        case MenuAction::signOut:
            return signOut();
        case MenuAction::showDropPad:
            return desktop_.showDropPad();
        case MenuAction::terminate:
            return desktop_.terminate();
    }
}

// Only computes the entries from the current state; they reach the status item when menuWillShow
// attaches them.
void AppDelegate::rebuildMenu() {
    menu_ = menuEntries(statusLine_, busy_, recents_, desktop_.loginItemEnabled(), signedIn());
}

void AppDelegate::showMenu() {
    // The menu has to be attached before the click that opens it, since menuDidClose detached the
    // previous one.
    menuWillShow();
    if (statusItem_ && statusItem_->hasButton()) statusItem_->performClick();
}

void AppDelegate::menuWillShow() {
    // The order matters: the stored links are read first, the entries are built from them, and the
    // result is attached. This way the menu shows links added by the command line since it was
    // last open.
    refreshRecents();
    rebuildMenu();
    if (statusItem_) statusItem_->attachMenu(menu_);
}

void AppDelegate::menuDidClose() {
    if (statusItem_) statusItem_->detachMenu();
}

void AppDelegate::refreshRecents() {
    // The command line adds to the same stored list; an absent value (nothing stored yet, or a
    // save of ours that failed) keeps what this run holds.
    if (auto bytes = preferences_.data(RECENTS_KEY)) recents_ = decodeRecents(*bytes);
}

// Shifts the clock's reading to the time base in which the recent links' ages are reckoned.
// keptSession, by contrast, takes the unshifted reading cut to whole numbers.
double AppDelegate::now() const { return clock_.now() - REFERENCE_DATE_OFFSET; }

std::optional<std::string> AppDelegate::keptSession() const {
    return drive_.keptSession(static_cast<std::int64_t>(clock_.now()));
}

// An estimate for the menu from what is remembered here; ensureSignedIn relies on
// drive_.signedIn() instead.
bool AppDelegate::signedIn() const { return mayBeSignedIn(keptSession(), endedSession_); }

void AppDelegate::setTitle(const StatusTitle& title) {
    // There is no status item until applicationDidFinishLaunching has made one; titles set before
    // that are dropped.
    if (statusItem_) statusItem_->setTitle(title);
}
