#include "shell/qt_desktop.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace shell {
namespace {

TEST(QtDesktopTest, NamesThePasteKeyAsThisPlatformWritesIt) {
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    EXPECT_EQ(desktop.pasteKeyName(), "Ctrl+V");
}

TEST(QtDesktopTest, ClipboardHoldsExactlyTheText) {
    QtDesktop desktop(Autostart("/nonexistent/entry.desktop"), "/usr/bin/nubela-vezo");
    for (const char* text : {"https://d/1\nhttps://d/2", ""}) {
        desktop.setClipboardText(text);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(text));
    }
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
