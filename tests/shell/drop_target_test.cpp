/*
 * Sends hand-made Qt drag, drop and mouse events straight to the drop pad, and to the status item
 * that shows one, and checks what their callbacks receive. A table of drags gives both the payload
 * and the files expected back, and mimeFor turns a row into mime data. The enter event always goes
 * before the drop, since the pad lights up on entry and the drop or the leave puts the light out.
 * The pad reports files during the drop event itself, whereas the status item holds them until the
 * event loop runs, so the last test pumps the loop before it looks.
 */
#include "shell/drop_pad.h"
#include "shell/status_item.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace shell {
namespace {

using Paths = std::vector<std::filesystem::path>;

// `delivered` serves as both the expected files and the verdict, so a row cannot name files and be
// refused at once.
struct DragCase {
    const char* name;
    QStringList urls;
    QString text;
    Paths delivered;  // empty: the drag is refused
};

// Sets only the formats a row has, so a row without urls gives mime data with no url list at all,
// not an empty one.
std::unique_ptr<QMimeData> mimeFor(const DragCase& c) {
    auto mime = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& url : c.urls) urls.push_back(QUrl(url));
    if (!urls.isEmpty()) mime->setUrls(urls);
    if (!c.text.isEmpty()) mime->setText(c.text);
    return mime;
}

// Expected paths keep the order of the urls and leave out what is not a local file: of the four
// urls in "files between web addresses" the second and fourth remain. Escapes are decoded
// ("b%20c.pdf" becomes "b c.pdf") and a folder keeps its trailing slash. The plain text row looks
// like a path but is refused, because only urls count.
const DragCase DRAGS[] = {
    {"local files",
     {"file:///home/u/a.txt", "file:///home/u/b%20c.pdf"},
     {},
     {"/home/u/a.txt", "/home/u/b c.pdf"}},
    {"three files and a folder",
     {"file:///d/1.jpg", "file:///d/2.jpg", "file:///d/photos/", "file:///d/3.jpg"},
     {},
     {"/d/1.jpg", "/d/2.jpg", "/d/photos/", "/d/3.jpg"}},
    {"files between web addresses",
     {"https://example.org/x", "file:///d/1.jpg", "http://example.org/y", "file:///d/2.jpg"},
     {},
     {"/d/1.jpg", "/d/2.jpg"}},
    {"files with text beside them", {"file:///d/1.jpg"}, "some text", {"/d/1.jpg"}},
    {"web addresses only", {"https://example.org/x", "ftp://example.org/y"}, {}, {}},
    {"plain text", {}, "/d/1.jpg", {}},
};

// Drags entering and dropping on the pad, as Qt delivers them from the window system: a drop
// reaches the widget that took the drag on entry, and no other.
TEST(DropPadTest, TakesExactlyTheDragsThatCarryLocalFiles) {
    for (const DragCase& c : DRAGS) {
        SCOPED_TRACE(c.name);
        DropPad pad;
        std::vector<Paths> drops;
        pad.onDrop = [&](const Paths& files) { drops.push_back(files); };
        // The events keep a bare pointer to the mime data and do not own it, so it has to outlive
        // both of them.
        const auto mime = mimeFor(c);
        const QPoint middle(pad.width() / 2, pad.height() / 2);
        const bool takes = !c.delivered.empty();

        // Move and link are offered too, and the pad must still settle on copy: after a move the
        // drag's source may delete its files.
        QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime.get(),
                              Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&pad, &enter);
        EXPECT_EQ(enter.isAccepted(), takes);
        EXPECT_EQ(pad.draggedOver(), takes);  // lit up only for a drag it takes
        if (takes) {
            EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
        }

        QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, mime.get(),
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&pad, &drop);
        EXPECT_EQ(drop.isAccepted(), takes);
        // Dark in both outcomes: put out by the drop, or not lit in the first place.
        EXPECT_FALSE(pad.draggedOver());
        if (takes) {
            EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
            ASSERT_EQ(drops.size(), 1u);
            EXPECT_EQ(drops[0], c.delivered);
        } else {
            EXPECT_TRUE(drops.empty());
        }
    }
}

TEST(DropPadTest, AnyButtonAsksForTheMenuAndTheTitleShows) {
    DropPad pad;
    int clicks = 0;
    pad.onClick = [&] { ++clicks; };
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        // Only the press is sent, so a pad that waited for the release would leave the count at 0.
        QTest::mousePress(&pad, button);
    }
    EXPECT_EQ(clicks, 3);

    EXPECT_EQ(pad.titleText(), "Drop files here");
    pad.setTitle(menubar::progressTitle(3, 10));
    EXPECT_EQ(pad.titleText(), "3/10");
    EXPECT_TRUE(pad.toolTip().startsWith("3/10\n"));
    // An empty title brings back the idle wording, not a blank pad.
    pad.setTitle({});
    EXPECT_EQ(pad.titleText(), "Drop files here");
}

// The target must not move under the pointer while an upload runs, nor take the keyboard.
TEST(DropPadTest, KeepsItsSizeAndLeavesTheKeyboardAlone) {
    DropPad pad;
    const QSize idle = pad.size();
    for (const auto& title :
         {menubar::progressTitle(0, 1), menubar::progressTitle(1, 1), menubar::StatusTitle{}}) {
        pad.setTitle(title);
        EXPECT_EQ(pad.size(), idle);
    }
    // A long title may widen the pad, but clearing it does not shrink the pad again, so the size
    // changes in one direction only.
    pad.setTitle(menubar::successTitle("12 links copied — not on the clipboard"));
    const QSize grown = pad.size();
    EXPECT_GE(grown.width(), idle.width());
    pad.setTitle({});
    EXPECT_EQ(pad.size(), grown);

    EXPECT_TRUE(pad.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(pad.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(pad.focusPolicy(), Qt::NoFocus);

    // A drag that leaves again takes the light with it.
    QMimeData mime;
    mime.setUrls({QUrl("file:///d/1.jpg")});
    QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&pad, &enter);
    EXPECT_TRUE(pad.draggedOver());
    QDragLeaveEvent leave;
    QApplication::sendEvent(&pad, &leave);
    EXPECT_FALSE(pad.draggedOver());
}

// Without a system tray (as offscreen) the status item puts up the drop pad, and drops on it
// reach the controller once the drop itself has finished.
TEST(QtStatusItemTest, DropPadStandsInForTheTrayWithoutOne) {
    std::vector<Paths> drops;
    int clicks = 0;
    StatusItemSetup setup;
    setup.accessibleName = "Nubela Vezo";
    // The callbacks capture locals by reference; these are declared before the item and so outlive
    // it.
    setup.onDrop = [&](const Paths& files) { drops.push_back(files); };
    setup.onClick = [&] { ++clicks; };
    QtStatusItem item(std::move(setup));
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_NE(item.dropPad(), nullptr);
    EXPECT_TRUE(item.dropPad()->isVisible());
    EXPECT_TRUE(item.dropPad()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(item.hasButton());

    QMimeData mime;
    mime.setUrls({QUrl("file:///d/1.jpg"), QUrl("file:///d/2.jpg")});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(item.dropPad(), &enter);
    QDropEvent drop(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(item.dropPad(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(drops.empty()) << "delivered inside the drop";
    // sendPostedEvents delivers what was posted and processEvents also runs timers that are due,
    // so the files arrive by either route.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0], (Paths{"/d/1.jpg", "/d/2.jpg"}));

    QTest::mousePress(item.dropPad(), Qt::RightButton);
    EXPECT_EQ(clicks, 1);

    item.setTitle(menubar::successTitle("2 links copied"));
    EXPECT_EQ(item.dropPad()->titleText(), QString::fromUtf8("✓ 2 links copied"));
    EXPECT_TRUE(item.trayIcon().toolTip().startsWith(QString::fromUtf8("✓ 2 links copied\n")));
    // With no title the tooltip starts with the accessible name from the setup.
    item.setTitle({});
    EXPECT_EQ(item.trayIcon().toolTip(),
              QString::fromUtf8("Nubela Vezo — click for the menu; drop files on its drop pad"));
}

}  // namespace
}  // namespace shell
