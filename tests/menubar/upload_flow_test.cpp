// Drops and choices from the files to the links: sign-in prompt, background run, status line,
// against the test drive and the recording desktop.
#include "drive_fixture.h"

#include "api/api_error.h"
#include "api/session.h"
#include "api/sign_in.h"
#include "main/settings.h"
#include "menubar/sign_in_prompt.h"
#include "platform/clock.h"
#include "recents/recents_store.h"
#include "tests/support/refusing_port.h"
#include "upload/run.h"

#include <gtest/gtest.h>

using namespace menubar;

TEST_F(UploadFlowTest, SingleFileGivesTheOneLinkTextsAndExactlyItsLink) {
    signIn();
    launch();
    const auto path = file("a.txt");
    run.behaviour = [](const std::vector<Item>& items, const ScriptedRun::Progress& progress) {
        progress(1, 1);
        return std::vector<Recent>{
            {"Vezo/" + std::string(items[0].relPath()), "https://link/a", 1}};
    };
    desktop.statusItemSetup.onDrop({path});
    EXPECT_TRUE(app->busy());
    EXPECT_EQ(desktop.title, " 0/1");

    desktop.runBackground();
    ASSERT_EQ(run.prefixes, lines({"Vezo/"}));
    EXPECT_EQ(run.items[0], (std::vector<Item>{{path, "a.txt"}}));
    EXPECT_TRUE(app->busy());  // nothing is touched until the main thread runs the outcome
    desktop.drainMain();
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(desktop.clipboard, "https://link/a");
    EXPECT_EQ(app->statusLine(), "✓ Uploaded. Link copied (lasts 7 days)");
    EXPECT_EQ(desktop.calls,
              lines({"title  0/1", "title  1/1", "title ", "clipboard https://link/a", "timer 0 8s",
                     "title  ✓ Link copied", "sound Glass", "notify ✓ Uploaded"}));
    EXPECT_EQ(loadRecents(preferences), app->recents());
    EXPECT_EQ(app->recents().size(), 1u);

    // The notification tells the count and offers the links again and the drive.
    ASSERT_EQ(desktop.notifications.size(), 1u);
    const Notification& notice = desktop.notifications[0];
    EXPECT_EQ(notice.body, "The link is on the clipboard; it lasts 7 days.");
    EXPECT_FALSE(notice.persistent);
    ASSERT_EQ(notice.actions.size(), 2u);
    EXPECT_EQ(notice.actions[0].label, "Copy links");
    EXPECT_EQ(notice.actions[1].label, "Open Drive");
    desktop.clipboard = "something else";
    desktop.calls.clear();
    notice.actions[0].run();
    desktop.drainMain();
    EXPECT_EQ(desktop.clipboard, "https://link/a");
    EXPECT_EQ(app->statusLine(), "✓ Links copied again");
    notice.actions[1].run();
    EXPECT_EQ(desktop.calls.back(), "open " + BASE());

    desktop.fireTimer(desktop.timers.size() - 1);
    EXPECT_EQ(desktop.title, "");
    EXPECT_EQ(app->statusLine(), "");
}

// A desktop that takes no clipboard from a program in the background: the upload succeeds, its
// links are kept, and neither the status nor the notification says they were copied.
TEST_F(UploadFlowTest, LinksTheClipboardDidNotTakeAreReadyNotCopied) {
    signIn();
    launch();
    run.behaviour = [](const std::vector<Item>&, const ScriptedRun::Progress&) {
        return std::vector<Recent>{{"Vezo/a", "https://link/a", 1},
                                   {"Vezo/b", "https://link/b", 1}};
    };
    desktop.clipboardWorks = false;
    app->upload({file("a"), file("b")});
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_FALSE(desktop.clipboard);
    EXPECT_EQ(app->recents().size(), 2u);
    const std::string status =
        "✓ Uploaded 2 files. 2 links ready — not on the clipboard; copy them from the menu";
    EXPECT_EQ(app->statusLine(), status);
    EXPECT_EQ(desktop.title, " ✓ 2 links ready");
    ASSERT_EQ(desktop.notifications.size(), 1u);
    const Notification& notice = desktop.notifications[0];
    EXPECT_EQ(notice.summary, "✓ Uploaded 2 files");
    EXPECT_EQ(notice.body,
              "2 links ready, not on the clipboard — use Copy links or the menu's recent links");

    // Copy links goes through the same clipboard, and says what became of it.
    ASSERT_EQ(notice.actions[0].label, "Copy links");
    notice.actions[0].run();
    desktop.drainMain();
    EXPECT_EQ(app->statusLine(), "✕ The links could not be put on the clipboard");
    desktop.clipboardWorks = true;
    notice.actions[0].run();
    desktop.drainMain();
    EXPECT_EQ(desktop.clipboard, "https://link/a\nhttps://link/b");
    EXPECT_EQ(app->statusLine(), "✓ Links copied again");
}

// Ten new records in front of 25 old ones make 35. The list keeps thirty, so the last five old
// ones fall off and the first twenty stay, in their old order.
TEST_F(UploadFlowTest, NewLinksGoInFrontAndTheListKeepsThirty) {
    signIn();
    launch(records(25, "old"));
    const auto batch = records(10, "new");
    run.behaviour = [&](const std::vector<Item>&, const ScriptedRun::Progress&) { return batch; };
    app->upload({file("a"), file("b")});
    desktop.runBackground();
    desktop.drainMain();

    auto expected = batch;
    const auto old = records(20, "old");
    expected.insert(expected.end(), old.begin(), old.end());
    EXPECT_EQ(app->recents(), expected);
    EXPECT_EQ(loadRecents(preferences), expected);
    // The counts come from the records the run returned, not from the files handed in: two files
    // went up here, but the script gave back ten records.
    EXPECT_EQ(app->statusLine(), "✓ Uploaded 10 files. 10 links copied");
    // Two files make a date-named folder.
    ASSERT_EQ(run.prefixes.size(), 1u);
    // The folder's name depends on the day, so its shape is checked instead. "Vezo/" has five
    // characters and the closing slash makes six; more than six means that a name stands between
    // the two slashes.
    EXPECT_TRUE(run.prefixes[0].starts_with("Vezo/") && run.prefixes[0].ends_with("/") &&
                run.prefixes[0].size() > 6)
        << run.prefixes[0];
}

TEST_F(UploadFlowTest, FailedRunLeavesClipboardAndListAlone) {
    signIn();
    launch(records(2, "old"));
    struct Case {
        std::exception_ptr error;
        std::string status;
        int seconds;
        std::string notice;
    };
    const Case cases[] = {
        {std::make_exception_ptr(APIError("Not signed in", 401)), "Signed out — try again", 8,
         "Signed out — try again"},
        {std::make_exception_ptr(APIError("1 of 2 failed. First: b: HTTP 401", 0)),
         "✕ 1 of 2 failed. First: b: HTTP 401", 20, "✕ Upload failed"},
    };
    for (const Case& c : cases) {
        run.behaviour = [&](const std::vector<Item>&,
                            const ScriptedRun::Progress&) -> std::vector<Recent> {
            std::rethrow_exception(c.error);
        };
        desktop.calls.clear();
        app->upload({file("a")});
        desktop.runBackground();
        desktop.drainMain();
        EXPECT_EQ(app->statusLine(), c.status);
        EXPECT_EQ(desktop.calls, lines({"title  0/1", "title ",
                                        "timer " + std::to_string(desktop.timers.size() - 1) + " " +
                                            std::to_string(c.seconds) + "s",
                                        "title  ✕", "sound Basso", "notify " + c.notice}));
        // A failure stays on screen until dismissed and has no links to offer.
        EXPECT_TRUE(desktop.notifications.back().persistent);
        ASSERT_EQ(desktop.notifications.back().actions.size(), 1u);
        EXPECT_EQ(desktop.notifications.back().actions[0].label, "Open Drive");
        EXPECT_FALSE(desktop.clipboard);
        EXPECT_EQ(loadRecents(preferences), records(2, "old"));
        EXPECT_FALSE(app->busy());
    }
}

TEST_F(UploadFlowTest, DropWhileBusyIsIgnored) {
    signIn();
    launch();
    app->upload({file("a")});
    // The number of session checks so far. If it is unchanged further down, the drop and the
    // choice were turned away before the drive was asked anything.
    const auto checks = requests("/api/me");
    desktop.calls.clear();

    desktop.statusItemSetup.onDrop({file("b")});
    desktop.panelAnswers = {std::vector<std::filesystem::path>{file("c")}};
    app->pickFiles();  // only reachable when the menu failed to disable it
    // The drop leaves no trace in the log. The chooser does open, since pickFiles asks for the
    // files first; what was chosen is then ignored, and the one background task is still that of
    // the first upload.
    EXPECT_EQ(desktop.calls, lines({"activate", "chooser"}));
    EXPECT_EQ(requests("/api/me"), checks);
    EXPECT_EQ(desktop.backgroundTasks(), 1u);

    desktop.runBackground();
    desktop.drainMain();
    // One run in all: the ignored files were not put aside to follow once the first upload ended.
    EXPECT_EQ(run.items.size(), 1u);
    EXPECT_FALSE(app->busy());
}

TEST_F(UploadFlowTest, HiddenOnlyDropNeverAsksTheDrive) {
    launch();
    // One name starts with a dot and the other file does not exist, so no item is left. That is
    // found out before the session is checked: the test is not signed in, and an unscripted prompt
    // would fail it.
    desktop.statusItemSetup.onDrop({file(".hidden"), temp.path() / "gone.txt"});
    EXPECT_EQ(app->statusLine(), "Nothing to upload");
    EXPECT_EQ(desktop.calls, lines({"timer 0 8s"}));
    EXPECT_EQ(requests(), 0u);
}

TEST_F(UploadFlowTest, FolderChooserSendsEveryChosenFolderInOneUpload) {
    signIn();
    launch();
    // The file is made first and its parent taken, which gives a folder with one file in it to
    // choose.
    const auto one = file("one/a").parent_path();
    const auto two = file("two/b").parent_path();
    desktop.panelAnswers = {std::vector{one, two}};
    app->pickFolder();
    desktop.runBackground();
    desktop.drainMain();
    ASSERT_EQ(run.items.size(), 1u);
    // Relative paths start with the chosen folder's own name, "one/a" and not "a", so files of the
    // same name in two folders keep different keys within the one upload.
    EXPECT_EQ(run.items[0], (std::vector<Item>{{one / "a", "one/a"}, {two / "b", "two/b"}}));
}

TEST_F(UploadFlowTest, CancelAtThePromptSaysNothingWasUploaded) {
    launch();
    app->setStatus("✓ Link copied");
    desktop.calls.clear();
    desktop.promptAnswers = {{false, "typed but cancelled", ""}};
    app->upload({file("a")});

    EXPECT_EQ(desktop.calls, lines({"activate", "prompt", "timer 1 8s"}));
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(app->statusLine(), "Nothing uploaded — sign-in cancelled");
    EXPECT_EQ(desktop.title, "");
    EXPECT_EQ(requests("/api/login"), 0u);
    EXPECT_TRUE(run.items.empty());
    const PasswordPrompt& prompt = desktop.prompts.at(0);
    EXPECT_EQ(prompt.informativeText,
              "The drive password, the same one as the web page. Ctrl+V pastes.\n" +
                  DRIVE_URL_GOES_FIRST);  // the test drive's address is DRIVE_URL's here
    EXPECT_EQ(prompt.address, BASE());    // the prompt names the drive it signs in to
    EXPECT_EQ(prompt.error, "");

    // A new drop starts over.
    desktop.promptAnswers = {{false, "", ""}};
    app->upload({file("a")});
    EXPECT_EQ(desktop.prompts.size(), 2u);
}

// A refused password is said in the next prompt, not in a box of its own.
TEST_F(UploadFlowTest, PromptSendsTheTrimmedFieldAndHintsOnlyAtAnEmptyOne) {
    launch();
    struct Case {
        const char* what;
        std::string field;
        std::string sent;
        bool hint;
    };
    const Case cases[] = {
        {"empty field", "", "", true},
        {"blanks only", " \t ", "", false},
        {"pasted with a line break", "wrong\n", "wrong", false},
    };
    for (const Case& c : cases) {
        forgetRequests();
        desktop.calls.clear();
        desktop.prompts.clear();
        desktop.promptAnswers = {{true, c.field, ""}, {false, "", ""}};
        app->upload({file("a")});
        EXPECT_EQ(passwordsTried(), std::vector<std::string>{c.sent}) << c.what;
        ASSERT_EQ(desktop.prompts.size(), 2u) << c.what;
        EXPECT_EQ(desktop.prompts[0].error, "") << c.what;
        EXPECT_EQ(desktop.prompts[1].error,
                  std::string("Wrong password") + (c.hint ? " — the box was empty." : ""))
            << c.what;
        EXPECT_EQ(desktop.calls[3], "prompt") << c.what;
        EXPECT_FALSE(app->busy());
    }
}

TEST_F(UploadFlowTest, WrongThenRightPasswordAsksTwiceThenUploads) {
    launch();
    EXPECT_FALSE(app->signedIn());
    // Trimmed as `vezo login` trims: a trailing no-break space included.
    desktop.promptAnswers = {{true, "wrong", ""}, {true, "  " + PASSWORD + "\u00A0\n", ""}};
    app->upload({file("a")});
    EXPECT_EQ(passwordsTried(), (std::vector<std::string>{"wrong", PASSWORD}));
    EXPECT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[1].error, "Wrong password");
    EXPECT_TRUE(app->busy());
    EXPECT_TRUE(app->signedIn());  // the menu offers Sign Out from now on
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_EQ(run.items.size(), 1u);
}

// A stopped drive is not a wrong password: no prompt, and the user learns which drive cannot be
// reached, why, and which files did not go up.
TEST_F(UploadFlowTest, AnUnreachableDriveIsNamedAndNeverAsksForThePassword) {
    RefusingPort refusing;
    const std::string address = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/";
    fixSettings(address.c_str());
    launch({{"Vezo/old.txt", "https://old/old", 1.0}});

    app->upload({file("a.txt"), file("b.txt")});
    EXPECT_TRUE(desktop.prompts.empty());
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(run.items.empty());
    const std::string why = "Could not connect to the server.";
    EXPECT_EQ(app->statusLine(), "✕ Not uploaded: a.txt and b.txt — the drive at " + address +
                                     " cannot be reached: " + why);
    EXPECT_EQ(desktop.calls,
              lines({"timer 0 20s", "title  ✕", "sound Basso", "notify ✕ Nothing uploaded"}));
    EXPECT_EQ(desktop.notifications.back().body, "The drive at " + address +
                                                     " cannot be reached: " + why +
                                                     "\nNot uploaded: a.txt and b.txt");
    EXPECT_TRUE(desktop.notifications.back().persistent);

    // An expired link cannot be renewed either; still no prompt.
    app->copyRecent(0);
    EXPECT_TRUE(desktop.prompts.empty());
    EXPECT_EQ(app->statusLine(), "✕ The drive at " + address + " cannot be reached: " + why);
    EXPECT_FALSE(app->signedIn());
}

// The drive signed the files, then its store went away: the notification says that the drive
// cannot be reached, with its address, as well as which files failed.
TEST_F(UploadFlowTest, FilesThatFailBecauseTheDriveWentAwaySaySoWithItsAddress) {
    signIn();
    launch();
    const RefusingPort gone;
    const std::string url = "http://127.0.0.1:" + std::to_string(gone.port()) + "/r2/objects/x";
    drive.server().script(
        "POST", "/api/upload-urls",
        {Reply::json(200,
                     {{"files", {{{"url", url}, {"contentType", "application/octet-stream"}}}}})});
    run.behaviour = [](const std::vector<Item>& items, const ScriptedRun::Progress& progress) {
        return Uploader::run(items, "Vezo/", progress);
    };
    app->upload({file("big200.bin")});
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_EQ(app->statusLine(), "✕ The drive at " + BASE() +
                                     " cannot be reached — 1 of 1 failed. First: big200.bin: "
                                     "Could not connect to the server.");
    ASSERT_EQ(desktop.notifications.size(), 1u);
    EXPECT_EQ(desktop.notifications[0].summary, "✕ Upload failed");
    EXPECT_EQ(desktop.notifications[0].body,
              "The drive at " + BASE() +
                  " cannot be reached.\n1 of 1 failed. First: big200.bin: Could not connect to "
                  "the server.");
    EXPECT_TRUE(desktop.prompts.empty());
}

// The drive's address is changed in the prompt: it is kept as the user's setting, and the tray
// starts again with the dropped files, as the address is read once per process.
// Where DRIVE_URL gave the address, the prompt says that the variable still goes first.
TEST_F(UploadFlowTest, ANewAddressInThePromptIsKeptAndTheTrayStartsAgain) {
    launch();
    const struct {
        AddressSource source;
        bool noted;
    } cases[] = {{AddressSource::environment, true}, {AddressSource::setting, false}};
    for (const auto& c : cases) {
        fixSettings(DriveAddress{drive.base(), c.source});
        desktop.prompts.clear();
        desktop.promptAnswers = {{false, "", drive.base()}};
        app->upload({file("a.txt")});
        ASSERT_EQ(desktop.prompts.size(), 1u);
        EXPECT_EQ(
            desktop.prompts[0].informativeText.find(DRIVE_URL_GOES_FIRST) != std::string::npos,
            c.noted)
            << sourceText(c.source);
    }
    desktop.prompts.clear();
    desktop.calls.clear();

    desktop.promptAnswers = {{true, "", "not an address"}, {true, "typed", "other.example"}};
    app->upload({file("a.txt")});
    ASSERT_EQ(desktop.prompts.size(), 2u);
    EXPECT_EQ(desktop.prompts[1].error, NOT_AN_ADDRESS);
    EXPECT_EQ(desktop.calls.back(), "restart a.txt");
    EXPECT_EQ(preferences.data(DRIVE_URL_KEY), "https://other.example/");
    EXPECT_EQ(requests("/api/login"), 0u);  // the password was for the other drive
    EXPECT_FALSE(app->busy());
}

TEST_F(UploadFlowTest, SignedInSessionIsNotPrompted) {
    signIn();
    launch();
    app->upload({file("a")});
    EXPECT_EQ(desktop.calls, lines({"title  0/1"}));  // no prompt, not brought to the front
    desktop.runBackground();
    desktop.drainMain();
}

// "Sign Out" is offered while the cookie store holds the drive's session cookie, which no request
// is needed to see: a sign-in before a restart, or one that `vezo login` made while the tray ran.
// A cookie the drive said was not signed in is not offered again.
TEST_F(UploadFlowTest, SignOutIsOfferedWhileTheCookieStoreHoldsASession) {
    const auto offersSignOut = [this] {
        app->menuWillShow();
        for (const MenuEntry& entry : app->menu()) {
            if (entry.title == "Sign Out") return true;
        }
        return false;
    };
    launch();
    EXPECT_FALSE(offersSignOut());

    // Another program of the user's signs in: it writes the shared jar.
    {
        API::Session other(API::SessionOptions{harness.jar(), 20});
        API::SessionScope scope(other);
        API::signIn(PASSWORD);
    }
    forgetRequests();
    EXPECT_TRUE(offersSignOut());
    // The tray started again: its new cookie store reads the jar.
    {
        API::Session restarted(API::SessionOptions{harness.jar(), 20});
        API::SessionScope scope(restarted);
        const auto again = AppDelegate::create(desktop, preferences, apiDriveClient(),
                                               platform::systemClock(), run.function());
        again->applicationDidFinishLaunching();
        EXPECT_TRUE(again->signedIn());
        EXPECT_EQ(again->menu()[again->menu().size() - 2].title, "Sign Out");
    }
    EXPECT_EQ(requests(), 0u);  // seen without asking the drive

    // The drive says that session is not signed in: it is not offered, until a new sign-in.
    drive.server().script("GET", "/api/me", {Reply::json(200, {{"authed", false}})});
    desktop.promptAnswers = {{false, "", drive.base()}};
    app->upload({file("a.txt")});
    EXPECT_FALSE(offersSignOut());
    desktop.promptAnswers = {{true, PASSWORD, drive.base()}};
    drive.server().script("GET", "/api/me", {Reply::json(200, {{"authed", false}})});
    app->upload({file("a.txt")});
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_TRUE(offersSignOut());

    // A sign-out the drive did not confirm says so, and is still offered.
    drive.server().script("POST", "/api/logout", {Reply::json(500, {{"error", "Busy"}})});
    app->perform(MenuAction::signOut, 0);
    EXPECT_EQ(app->statusLine(), "✕ Not signed out — the session may still be open: Busy");
    EXPECT_TRUE(offersSignOut());
    // Confirmed: the cookie is gone.
    app->perform(MenuAction::signOut, 0);
    EXPECT_EQ(app->statusLine(), "Signed out");
    EXPECT_FALSE(offersSignOut());
    // A session the drive no longer knows: nothing to end, though the cookie stays.
    signIn();
    drive.server().script("POST", "/api/logout", {Reply::json(401, {{"error", "Not signed in"}})});
    app->perform(MenuAction::signOut, 0);
    EXPECT_EQ(app->statusLine(), "Signed out");
    EXPECT_FALSE(offersSignOut());
    EXPECT_NE(API::keptSession(static_cast<std::int64_t>(platform::systemClock().now())),
              std::nullopt);
}

TEST_F(UploadFlowTest, SignOutSaysSignedOutEvenWhenAlreadySignedOut) {
    launch();
    // Signing out goes to the drive even though there is no session here, so the user gets the
    // same answer either way.
    desktop.statusItemSetup.onChoose(MenuAction::signOut, 0);
    EXPECT_EQ(requests("/api/logout"), 1u);
    EXPECT_EQ(app->statusLine(), "Signed out");
    EXPECT_EQ(desktop.calls, lines({"timer 0 8s"}));
}

// A link lasts LINK_DAYS days: copying an older record asks the drive for a new one, signing in
// first when the session has ended, and keeps it in the stored list.
TEST_F(UploadFlowTest, AnExpiredLinkIsRenewedBeforeItIsCopied) {
    drive.server().route("GET", "/api/link", [](const DriveRequest& request) {
        const std::string key = request.query.at("key");
        if (key != "Vezo/kept.txt") return Reply::json(404, {{"error", "No such file"}});
        EXPECT_EQ(request.query.at("days"), "7");
        return Reply::json(200, {{"url", "https://fresh/kept"}});
    });
    const std::vector<Recent> stored = {{"Vezo/gone.txt", "https://old/gone", 1.0},
                                        {"Vezo/kept.txt", "https://old/kept", 2.0}};
    launch(stored);
    desktop.promptAnswers.push_back({true, PASSWORD, ""});

    desktop.statusItemSetup.onChoose(MenuAction::copyRecent, 1);
    EXPECT_EQ(passwordsTried(), lines({PASSWORD}));  // signed in first, on the main thread
    EXPECT_EQ(app->statusLine(), "Renewing the expired link…");
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_EQ(desktop.clipboard, "https://fresh/kept");
    EXPECT_EQ(app->statusLine(), "✓ New link copied (lasts 7 days)");
    const auto renewed = loadRecents(preferences);
    ASSERT_EQ(renewed.size(), 2u);
    EXPECT_EQ(renewed[0], stored[0]);
    EXPECT_EQ(renewed[1].url, "https://fresh/kept");
    EXPECT_FALSE(
        recentExpired(renewed[1], platform::systemClock().now() - REFERENCE_DATE_OFFSET, 7));
    EXPECT_EQ(app->recents(), renewed);

    // The object is gone: nothing to copy, and the status line says so.
    desktop.clipboard.reset();
    app->copyRecent(0);
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_FALSE(desktop.clipboard);
    EXPECT_EQ(app->statusLine(), "✕ gone.txt is no longer on the drive");

    // Copy All copies the links that work and counts the others.
    app->copyAllRecent();
    desktop.runBackground();
    desktop.drainMain();
    EXPECT_EQ(desktop.clipboard, "https://fresh/kept");
    EXPECT_EQ(app->statusLine(), "✕ 1 link copied; 1 file is no longer on the drive");
    EXPECT_EQ(passwordsTried().size(), 1u);
}
