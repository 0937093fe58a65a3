// Expired links renewed on a background thread while the main thread goes on.
#include "controller_fixture.h"
#include "fake_drive.h"

#include "menubar/menu_entries.h"
#include "tests/support/recording_clock.h"

#include <gtest/gtest.h>

#include <thread>

// The drive holds its answers (for two seconds at most): the menu opens meanwhile, showing
// what is going on, and the links are copied once the answers are back.
TEST_F(ControllerTest, RenewingExpiredLinksLeavesTheMainThreadFree) {
    FakeDrive drive;
    drive.links = {{"r0", "https://fresh/r0"}, {"r1", "https://fresh/r1"}};
    drive.hold();
    // A month after the records were made: their week-long links ran out.
    const double later = 2000000000.0 + 30 * 86400;
    const RecordingClock clock(REFERENCE_DATE_OFFSET + later);
    app = AppDelegate::create(desktop, preferences, drive, clock, run.function());
    launch(records(2, "r"));

    app->copyAllRecent();
    EXPECT_TRUE(app->renewing());
    app->copyRecent(0);  // ignored until the renewal is done
    std::thread background([&] { desktop.runBackground(); });
    desktop.statusItemSetup.onClick();
    EXPECT_EQ(drive.answered(), 0u);
    ASSERT_TRUE(desktop.attachedMenu);
    EXPECT_EQ(*desktop.attachedMenu, menubar::menuEntries("Renewing 2 expired links…", false,
                                                          records(2, "r"), false, true));

    drive.release();
    desktop.runMainUntil([&] { return !app->renewing(); });
    background.join();
    desktop.drainMain();  // the clipboard's answer
    EXPECT_EQ(drive.asked(), lines({"r0", "r1"}));
    EXPECT_EQ(desktop.clipboard, "https://fresh/r0\nhttps://fresh/r1");
    EXPECT_EQ(app->statusLine(), "✓ 2 links copied");
    const std::vector<Recent> renewed = {{"r0", "https://fresh/r0", later},
                                         {"r1", "https://fresh/r1", later}};
    EXPECT_EQ(app->recents(), renewed);
}
