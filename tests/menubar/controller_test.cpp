// The controller's commands, menu and status line, driven through the recording desktop.
#include "controller_fixture.h"

#include "main/settings.h"
#include "menubar/first_start.h"
#include "menubar/menu_entries.h"
#include "menubar/sign_in_prompt.h"
#include "recents/recents_store.h"

#include <gtest/gtest.h>

using namespace menubar;

// Starts the controller by hand, since launch() would forget the recorded calls that the last
// check needs.
TEST_F(ControllerTest, LaunchLoadsTheRecentListAndBuildsTheMenuOnce) {
    const auto stored = records(3, "old");
    saveRecents(preferences, stored);
    EXPECT_TRUE(app->recents().empty());  // creating the controller loads nothing
    EXPECT_FALSE(app->hasStatusItem());

    app->applicationDidFinishLaunching();
    EXPECT_EQ(app->recents(), stored);
    ASSERT_TRUE(app->hasStatusItem());
    EXPECT_EQ(desktop.statusItemSetup.toolTip,
              "Nubela Vezo — click for the menu; drop files on its drop pad");
    EXPECT_EQ(app->menu(), menuEntries("", false, stored, false, false));
    EXPECT_EQ(desktop.calls, lines({"make status item"}));  // title stays empty: icon alone
}

// Login is switched on after the launch and still shows in the menu, so the entries must be worked
// out at the click and not kept from the start.
TEST_F(ControllerTest, MenuIsBuiltAtEachOpeningAndDetachedWhenItCloses) {
    launch();
    desktop.loginEnabled = true;
    app->setStatus("✓ Link copied");
    desktop.calls.clear();

    desktop.statusItemSetup.onClick();
    // The order matters: the menu is attached first, so that the click passed on to the desktop
    // has a menu to open.
    EXPECT_EQ(desktop.calls, lines({"attach menu", "click"}));
    ASSERT_TRUE(desktop.attachedMenu);
    EXPECT_EQ(*desktop.attachedMenu, menuEntries("✓ Link copied", false, {}, true, false));

    desktop.statusItemSetup.onMenuClosed();
    EXPECT_FALSE(desktop.attachedMenu);

    // Without a tray icon there is nothing to click, but the menu is still decided.
    desktop.statusItemHasButton = false;
    desktop.calls.clear();
    // Attaching still happens, but no click follows.
    app->showMenu();
    EXPECT_EQ(desktop.calls, lines({"attach menu"}));
}

TEST_F(ControllerTest, NewerStatusReplacesTheOlderAndOnlyItsTimerClears) {
    launch();
    app->setStatus("first");
    app->setStatus("second", 20);
    EXPECT_EQ(desktop.timers.size(), 2u);
    EXPECT_EQ(desktop.timers[1]->seconds, 20);
    // Only the second timer is still pending: setting a status cancels the timer of the one
    // before, which would otherwise wipe the newer text too early.
    EXPECT_EQ(desktop.pendingTimers(), std::vector<std::size_t>{1});

    desktop.fireTimer(0);  // invalidated: the event loop would never run it
    EXPECT_EQ(app->statusLine(), "second");

    desktop.title = " 3/10";  // as an upload's progress would
    // The live timer clears the tray title together with the status line.
    desktop.fireTimer(1);
    EXPECT_EQ(app->statusLine(), "");
    EXPECT_EQ(desktop.title, "");
}

TEST_F(ControllerTest, CallbacksAndTimerDoNothingOnceTheControllerIsGone) {
    launch();
    app->setStatus("text");
    auto timer = desktop.timers[0];
    desktop.calls.clear();
    // Drops the fixture's pointer, while the desktop keeps its callbacks. None of them may keep
    // the controller alive or touch it afterwards.
    app.reset();
    timer->fire();  // as if the event loop ran it anyway
    desktop.statusItemSetup.onClick();
    desktop.statusItemSetup.onDrop({temp.path()});
    desktop.statusItemSetup.onChoose(MenuAction::signOut, 0);
    desktop.statusItemSetup.onMenuClosed();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(desktop.calls.empty()) << desktop.calls.front();
}

// The tag is a position in the recent list. With three records 0 to 2 are valid, so -1, 3 (one
// past the end) and 100 must do nothing at all, as a menu can outlive the list it was built from.
TEST_F(ControllerTest, CopyRecentCopiesExactlyThatLinkAndIgnoresStaleTags) {
    launch(records(3, "r"));
    for (std::int64_t stale : {-1, 3, 100}) {
        desktop.statusItemSetup.onChoose(MenuAction::copyRecent, stale);
    }
    EXPECT_TRUE(desktop.calls.empty());
    EXPECT_FALSE(desktop.clipboard);

    desktop.statusItemSetup.onChoose(MenuAction::copyRecent, 2);
    EXPECT_EQ(desktop.clipboard, "https://link/r2");
    EXPECT_EQ(app->statusLine(), "");  // said once the desktop confirms the copy
    // Runs what was queued for the main thread, including the clipboard's answer; until then no
    // success is claimed.
    desktop.drainMain();
    EXPECT_EQ(app->statusLine(), "✓ Link copied");
    // The menu closed with the click: a short notification says it where the user looks.
    EXPECT_EQ(desktop.calls,
              lines({"clipboard https://link/r2", "timer 0 8s", "notify ✓ Link copied"}));
    EXPECT_FALSE(desktop.notifications.back().persistent);
}

// A refused copy goes through the same steps as a good one, but ends in a failure message. The
// single link's status stays for 8 seconds and that for the whole list for 20.
TEST_F(ControllerTest, ACopyTheDesktopDidNotConfirmIsNotCalledCopied) {
    launch(records(3, "r"));
    desktop.clipboardWorks = false;
    app->copyRecent(1);
    desktop.drainMain();
    EXPECT_EQ(app->statusLine(), "✕ The link could not be put on the clipboard");
    app->copyAllRecent();
    desktop.drainMain();
    EXPECT_EQ(app->statusLine(), "✕ The links could not be put on the clipboard");
    EXPECT_EQ(desktop.calls,
              lines({"clipboard refused https://link/r1", "timer 0 8s",
                     "notify ✕ The link could not be put on the clipboard",
                     "clipboard refused https://link/r0\nhttps://link/r1\n"
                     "https://link/r2",
                     "timer 1 20s", "notify ✕ The links could not be put on the clipboard"}));
}

TEST_F(ControllerTest, CopyAllCopiesEveryRecordEvenBeyondTheMenu) {
    launch(records(30, "r"));
    app->copyAllRecent();
    desktop.drainMain();
    // One link per line, with no line break after the last.
    std::string expected;
    for (int i = 0; i < 30; ++i)
        expected += (i ? "\n" : "") + std::string("https://link/r") + std::to_string(i);
    EXPECT_EQ(desktop.clipboard, expected);
    EXPECT_EQ(app->statusLine(), "✓ 30 links copied");
}

TEST_F(ControllerTest, ClearRecentEmptiesTheListAndRemovesTheStoredValue) {
    launch(records(2, "r"));
    app->clearRecent();
    EXPECT_TRUE(app->recents().empty());
    // The stored value is removed, not replaced by an empty list.
    EXPECT_FALSE(preferences.data(RECENTS_KEY));
    EXPECT_TRUE(desktop.calls.empty());  // no status, clipboard untouched
    // The menu is rebuilt by hand here to show that the cleared list reaches it.
    app->rebuildMenu();
    EXPECT_EQ(app->menu(), menuEntries("", false, {}, false, false));
}

TEST_F(ControllerTest, ToggleLoginSwitchesAndShowsOnlyAFailure) {
    launch();
    app->toggleLogin();
    EXPECT_TRUE(desktop.loginEnabled);
    app->toggleLogin();
    EXPECT_FALSE(desktop.loginEnabled);
    // No timer among the calls, so neither successful switch set a status.
    EXPECT_EQ(desktop.calls, lines({"register login item", "unregister login item"}));

    desktop.loginFailure = "Permission denied writing ~/.config/autostart";
    desktop.calls.clear();
    // Login is off after the two switches above, so this one tries to register. The attempt is
    // recorded, and its error text becomes the status line.
    app->toggleLogin();
    EXPECT_EQ(app->statusLine(), "✕ Permission denied writing ~/.config/autostart");
    EXPECT_EQ(desktop.calls, lines({"register login item", "timer 0 8s"}));
}

TEST_F(ControllerTest, OpenDriveAndQuitGoToTheDesktop) {
    launch();
    desktop.statusItemSetup.onChoose(MenuAction::openDrive, 0);
    desktop.statusItemSetup.onChoose(MenuAction::none, 0);
    desktop.statusItemSetup.onChoose(MenuAction::terminate, 0);
    // Two calls for three choices: MenuAction::none leaves no trace.
    EXPECT_EQ(desktop.calls, lines({"open " + BASE(), "terminate"}));
}

TEST_F(ControllerTest, ChoosersAskForTheirModeAndCancelDoesNothing) {
    launch();
    // Two empty answers, one for each chooser, stand for the user cancelling.
    desktop.panelAnswers = {std::nullopt, std::nullopt};
    app->pickFiles();
    app->pickFolder();
    ASSERT_EQ(desktop.panels.size(), 2u);
    const OpenPanel& files = desktop.panels[0];
    const OpenPanel& folder = desktop.panels[1];
    EXPECT_TRUE(files.canChooseFiles && !files.canChooseDirectories &&
                files.allowsMultipleSelection);
    EXPECT_TRUE(!folder.canChooseFiles && folder.canChooseDirectories &&
                folder.allowsMultipleSelection);
    EXPECT_EQ(files.prompt, "Upload");
    EXPECT_EQ(folder.prompt, "Upload");
    EXPECT_EQ(files.message,
              "Choose files to upload to the drive. Several files go into a folder together.");
    EXPECT_EQ(folder.message, "Choose a folder to upload to the drive");
    // The program is brought to the front before each chooser opens, and nothing follows the
    // cancelled answers.
    EXPECT_EQ(desktop.calls, lines({"activate", "chooser", "activate", "chooser"}));
}

// A folder where the stored list should be makes every write and removal of it fail.
TEST_F(ControllerTest, StoreFailuresNeitherEndTheProgramNorPassForSuccess) {
    launch();
    // The folder has something in it, so it can be neither replaced by a file nor removed like
    // one.
    std::filesystem::create_directories(preferences.folder() / RECENTS_KEY / "blocker");
    // Makes sure that the obstacle works; without it the checks below could pass with a store that
    // saves normally.
    ASSERT_ANY_THROW(saveRecents(preferences, records(1, "x")));

    app->finished(records(2, "new"));
    desktop.drainMain();
    EXPECT_EQ(app->recents(), records(2, "new"));  // kept for this run; the next save writes all
    // Only the start is compared, because the reason that follows comes from the failed write. The
    // upload itself still counts as done.
    EXPECT_TRUE(app->statusLine().starts_with(
        "✓ Uploaded 2 files. 2 links copied — not kept in the recent links: "))
        << app->statusLine();

    // Removing the stored list fails as well: the list in memory is emptied all the same, and the
    // status reports the error.
    app->clearRecent();
    EXPECT_TRUE(app->recents().empty());
    EXPECT_TRUE(app->statusLine().starts_with("✕ ")) << app->statusLine();
}

// The command line keeps the same stored list: the tray shows its links and keeps them.
TEST_F(ControllerTest, LinksAnotherProgramAddedAreShownAndKept) {
    launch(records(1, "tray"));
    // A second store on the same folder plays the other program.
    platform::PreferenceStore elsewhere(preferences.folder());
    storeRecents(elsewhere, records(2, "cli"));

    // Opening the menu reads the stored list again. storeRecents() puts new records in front, so
    // the order is cli0, cli1, tray0.
    app->showMenu();
    auto expected = records(2, "cli");
    expected.push_back(records(1, "tray")[0]);
    EXPECT_EQ(app->recents(), expected);

    // Stored after the menu was last read, so the controller has not seen it. Finishing an upload
    // must merge with the stored list and not overwrite it: drop0, late0, cli0, cli1, tray0.
    storeRecents(elsewhere, records(1, "late"));
    app->finished(records(1, "drop"));
    expected.insert(expected.begin(), records(1, "late")[0]);
    expected.insert(expected.begin(), records(1, "drop")[0]);
    EXPECT_EQ(app->recents(), expected);
    // The stored list must match the one in memory, or the next reading would bring back a
    // different one.
    EXPECT_EQ(loadRecents(preferences), expected);
}

// Nothing names the drive at the first start: the user is asked, with the built-in address
// filled in, and the answer is kept so that the question comes once.
TEST_F(ControllerTest, FirstStartAsksForTheDriveAddressOnce) {
    const std::string builtIn = "http://127.0.0.1:8423/";
    struct Case {
        const char* what;
        std::deque<PromptAnswer> answers;
        DriveAddress address;
        std::optional<std::string> kept;
    };
    // Cancelling uses the built-in address without storing it. Accepting it unchanged does store
    // it, and its source becomes the user's setting. The last case is refused once, then completed
    // from " drive.example.org " to a full https address.
    const Case cases[] = {
        {"cancelled", {{false, "", ""}}, {builtIn, AddressSource::builtIn}, std::nullopt},
        {"default taken", {{true, "", builtIn}}, {builtIn, AddressSource::setting}, builtIn},
        {"typed after a slip",
         {{true, "", "not an address"}, {true, "", " drive.example.org "}},
         {"https://drive.example.org/", AddressSource::setting},
         "https://drive.example.org/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one store and one desktop, so the kept answer and the recorded prompts
        // are cleared each time.
        preferences.remove(DRIVE_URL_KEY);
        desktop.prompts.clear();
        desktop.promptAnswers = c.answers;
        EXPECT_EQ(askForDriveAddress(desktop, preferences, builtIn), c.address);
        EXPECT_EQ(preferences.data(DRIVE_URL_KEY), c.kept);
        // One prompt for each answer: it asks again after a refused address and stops at a cancel
        // or a usable one.
        ASSERT_EQ(desktop.prompts.size(), c.answers.size());
        EXPECT_EQ(desktop.prompts[0], addressPrompt(builtIn, ""));
        if (c.answers.size() == 2) {
            // The second prompt brings back what was typed, for correcting, together with the
            // reason it was refused.
            EXPECT_EQ(desktop.prompts[1], addressPrompt("not an address", NOT_AN_ADDRESS));
        }
    }
}
