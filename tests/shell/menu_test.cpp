/*
 * Follows menu entries from plain data to Qt actions and back to the choice that is reported. The
 * builder test compares the filled menu with a table row by row. The status item tests then drive
 * two ways of showing the same entries: a popup opened by a click, and an exported menu drawn by a
 * desktop panel. Both report to a Recorder, whose single list of calls shows the order as well as
 * the content.
 */
#include "shell/menu_builder.h"
#include "shell/status_item.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace shell {
namespace {

// The tag, tick, tooltip and separator flag stay at the defaults of MenuEntry; callers that need
// them set them afterwards.
MenuEntry item(std::string title, MenuAction action, std::string key = {}, bool enabled = true) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = action;
    entry.keyEquivalent = std::move(key);
    entry.enabled = enabled;
    return entry;
}

// The positions matter: the tests below pick the recent file as number 5 and the login entry as
// number 7, counting from zero. An entry added before those shifts the indexes and the table of
// expected rows.
std::vector<MenuEntry> sampleEntries() {
    MenuEntry recent = item("a&b.jpg", MenuAction::copyRecent);
    // The tag tells entries with the same action apart, and it has to come back unchanged as the
    // second half of the choice.
    recent.tag = 3;
    recent.toolTip = "Vezo/2024-05-01 14.03/a&b.jpg";
    MenuEntry login = item("Open at Login", MenuAction::toggleLogin);
    login.checked = true;
    return {
        item("✓ Link copied", MenuAction::none, {}, false),
        MenuEntry::separatorLine(),
        item("Uploading…", MenuAction::pickFiles, "u", false),
        item("Upload Folder…", MenuAction::pickFolder, {}, false),
        MenuEntry::separatorLine(),
        recent,
        item("Open Drive", MenuAction::openDrive, "o"),
        login,
        item("Sign Out", MenuAction::signOut),
        item("Quit Nubela Vezo", MenuAction::terminate, "q"),
    };
}

TEST(MenuBuilderTest, ShowsEveryPropertyOfTheEntries) {
    QMenu menu;
    // The leftover entry shows that a second fill replaces the first: were it kept, the menu would
    // hold 11 actions, not 10.
    fillMenu(menu, {item("stale", MenuAction::none)});
    const auto entries = sampleEntries();
    fillMenu(menu, entries);
    const QList<QAction*> actions = menu.actions();
    // This has to be an ASSERT, because the loop below uses the number of actions to index the
    // table and the entries.
    ASSERT_EQ(actions.size(), qsizetype(entries.size()));
    EXPECT_TRUE(menu.toolTipsVisible());

    // Rows stand in the order of sampleEntries(). In the separator rows only the position counts,
    // since the loop skips the other columns. The ampersand of a&b.jpg is doubled in the text, or
    // Qt would take it as the mark of a shortcut letter.
    const struct {
        const char* text;
        const char* shortcut;
        bool enabled;
        bool checked;
        Choice choice;
    } expected[] = {
        {"✓ Link copied", "", false, false, {MenuAction::none, 0}},
        {"", "", true, false, {}},
        {"Uploading…", "", false, false, {MenuAction::pickFiles, 0}},
        {"Upload Folder…", "", false, false, {MenuAction::pickFolder, 0}},
        {"", "", true, false, {}},
        {"a&&b.jpg", "", true, false, {MenuAction::copyRecent, 3}},
        {"Open Drive", "", true, false, {MenuAction::openDrive, 0}},
        {"Open at Login", "", true, true, {MenuAction::toggleLogin, 0}},
        {"Sign Out", "", true, false, {MenuAction::signOut, 0}},
        {"Quit Nubela Vezo", "", true, false, {MenuAction::terminate, 0}},
    };
    for (qsizetype i = 0; i < actions.size(); ++i) {
        const QAction& action = *actions[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.text);
        EXPECT_EQ(action.isSeparator(), entries[size_t(i)].separator);
        if (action.isSeparator()) continue;
        EXPECT_EQ(action.text(), QString::fromUtf8(want.text));
        // A tray menu has no window of its own to take key presses: no shortcut is drawn.
        EXPECT_EQ(action.shortcut().toString(QKeySequence::NativeText), want.shortcut);
        EXPECT_EQ(action.isEnabled(), want.enabled);
        EXPECT_EQ(action.isChecked(), want.checked);
        // An entry without a tick is not checkable either, so triggering it can't make Qt draw a
        // tick on its own.
        EXPECT_EQ(action.isCheckable(), want.checked);
        EXPECT_EQ(choiceOf(action), want.choice);
    }
    EXPECT_EQ(actions[5]->toolTip(), "Vezo/2024-05-01 14.03/a&b.jpg");
}

// The callbacks capture this, so a Recorder must stay in place and outlive the status item built
// from its setup. The tests declare it first for that reason.
struct Recorder {
    std::vector<std::string> calls;

    StatusItemSetup setup() {
        StatusItemSetup s;
        s.onChoose = [this](MenuAction action, std::int64_t tag) {
            calls.push_back("choose " + std::to_string(int(action)) + " " + std::to_string(tag));
        };
        s.onMenuClosed = [this] { calls.push_back("closed"); };
        s.onMenuAboutToShow = [this] { calls.push_back("about to show"); };
        return s;
    }
};

// Gives queued work its turn, so that calls made from the event loop are in the list before it is
// compared.
void settle() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The menu opens only when attached, reports the chosen entry, then its closing.
TEST(QtStatusItemTest, OpensTheAttachedMenuAndReportsTheChoiceBeforeTheClosing) {
    Recorder recorder;
    QtStatusItem status(recorder.setup());
    status.performClick();
    EXPECT_FALSE(status.menu().isVisible()) << "nothing attached";

    const auto entries = sampleEntries();
    status.attachMenu(entries);
    status.performClick();
    ASSERT_TRUE(status.menu().isVisible());
    QAction* recent = status.menu().actions()[5];
    // Highlighting the entry and pressing Return chooses it without depending on where the menu is
    // drawn.
    status.menu().setActiveAction(recent);
    QTest::keyClick(&status.menu(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(status.menu().isVisible());
    // The exact comparison also shows that the popup did not announce itself with "about to show".
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{
                  "choose " + std::to_string(int(MenuAction::copyRecent)) + " 3", "closed"}));

    // Closed without a choice: only the closing.
    recorder.calls.clear();
    status.detachMenu();
    status.performClick();
    EXPECT_FALSE(status.menu().isVisible()) << "detached";
    status.attachMenu(entries);
    status.performClick();
    ASSERT_TRUE(status.menu().isVisible());
    QTest::keyClick(&status.menu(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"closed"}));
}

// A panel that draws the exported menu itself: it announces the showing, which asks for fresh
// entries, and reports a chosen entry through the menu's action, with no popup of ours.
TEST(QtStatusItemTest, AMenuThePanelShowsIsRebuiltAndReportsItsChoice) {
    Recorder recorder;
    QtStatusItem status(recorder.setup());
    // Emitting the signal by hand plays the part of the panel, which sends no click to the status
    // item.
    emit status.exportedMenu().aboutToShow();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"about to show"}));

    status.attachMenu(sampleEntries());
    recorder.calls.clear();
    // Entry 7 has no tag of its own, hence the 0 in the expected call. The closing is reported
    // although no popup of the program was open.
    status.exportedMenu().actions()[7]->trigger();
    settle();
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{
                  "choose " + std::to_string(int(MenuAction::toggleLogin)) + " 0", "closed"}));
    EXPECT_FALSE(status.menu().isVisible());

    // Our own popup does not ask: its entries were attached just before it opens.
    recorder.calls.clear();
    status.performClick();
    ASSERT_TRUE(status.menu().isVisible());
    EXPECT_TRUE(recorder.calls.empty());
    QTest::keyClick(&status.menu(), Qt::Key_Escape);
    settle();
}

}  // namespace
}  // namespace shell
