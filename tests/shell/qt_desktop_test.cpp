#include "shell/qt_desktop.h"

#include "shell/platform_choice.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace shell {
namespace {

TEST(QtDesktopTest, NamesThePasteKeyAsThisPlatformWritesIt) {
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    EXPECT_EQ(desktop.pasteKeyName(), "Ctrl+V");
}

// Without a display server of its own to ask, the desktop uses the toolkit's clipboard, which
// it can read back here; the answer comes later, from the event loop.
TEST(QtDesktopTest, ClipboardHoldsExactlyTheTextAndSaysSoLater) {
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    for (const char* text : {"https://d/1\nhttps://d/2", ""}) {
        std::optional<bool> copied;
        desktop.setClipboardText(text, [&copied](bool answer) { copied = answer; });
        EXPECT_FALSE(copied);
        EXPECT_TRUE(QTest::qWaitFor([&] { return copied.has_value(); }));
        EXPECT_EQ(copied, true);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(text));
    }
    if (!display.isNull()) qputenv("DISPLAY", display);
    if (!wayland.isNull()) qputenv("WAYLAND_DISPLAY", wayland);
}

// Work handed to the background comes back to the main thread in the order it was posted.
TEST(QtDesktopTest, PostsFromAnyThreadInOrderOntoTheMainThread) {
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> seen;
    bool allOnMain = true;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    desktop.runInBackground([&] {
        EXPECT_NE(std::this_thread::get_id(), mainThread);
        for (int i = 0; i < 50; ++i) {
            desktop.postToMain([&, i] {
                allOnMain = allOnMain && std::this_thread::get_id() == mainThread;
                seen.push_back(i);
            });
        }
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return finished; });
    }
    EXPECT_TRUE(seen.empty()) << "ran outside the event loop";
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[size_t(i)], i);
    EXPECT_TRUE(allOnMain);
}

TEST(PlatformChoice, XWaylandWhereThereIsAnXDisplayUnlessTheUserChose) {
    struct Case {
        const char* named;
        const char* display;
        const char* chosen;
    };
    const Case cases[] = {{"", ":0", "xcb"},
                          {"", "", ""},
                          {"wayland", ":0", "wayland"},
                          {"offscreen", "", "offscreen"}};
    for (const Case& c : cases) {
        EXPECT_EQ(chosenPlatform(c.named, c.display), QByteArray(c.chosen)) << c.named << c.display;
    }
}

TEST(QtDesktopTest, TimersFireOnceUnlessInvalidated) {
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    int fired = 0;
    int cancelled = 0;
    int dropped = 0;
    auto timer = desktop.scheduleTimer(0, [&] { ++fired; });
    auto invalidated = desktop.scheduleTimer(0, [&] { ++cancelled; });
    invalidated->invalidate();
    desktop.scheduleTimer(0, [&] { ++dropped; });  // the handle goes at once
    // The last timer is queued after the others, so once it fired they had their turn.
    bool last = false;
    auto marker = desktop.scheduleTimer(0, [&] { last = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return last; }));
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(dropped, 0);
    invalidated->invalidate();  // again, after the fact
}

}  // namespace
}  // namespace shell
