/*
 * Draws status icons off screen and judges them by their pixels. Small helpers reduce an image to
 * one figure, such as the share of contrasting pixels, the box around the count or the number of
 * green ring pixels, and the tests hold those figures against thresholds, which leaves room for
 * small differences in antialiasing. The tooltip and the progress label are compared as exact
 * strings.
 */
#include "shell/status_icon.h"

#include <QColor>
#include <QPainter>
#include <QRect>

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace shell {
namespace {

TEST(StatusIconTest, PixmapsAreDrawnForTheScreensPixelRatio) {
    for (const qreal ratio : {1.0, 1.5, 2.0}) {
        const QPixmap pixmap = statusPixmap(32, menubar::successTitle(""), ratio);
        // A ratio of 1.5 gives 32 * 1.5 = 48 device pixels, while the size in device-independent
        // units stays 32 by 32.
        EXPECT_EQ(pixmap.width(), int(std::ceil(32 * ratio))) << ratio;
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(32, 32));
    }
}

TEST(StatusIconTest, TooltipCarriesTheTitleText) {
    EXPECT_EQ(tooltipForTitle(""),
              QString::fromUtf8("Nubela Vezo — click for the menu; drop files on its drop pad"));
    // The title's leading space is dropped and its text gets a line of its own above the default
    // one.
    EXPECT_EQ(
        tooltipForTitle(" 3/10"),
        QString::fromUtf8("3/10\nNubela Vezo — click for the menu; drop files on its drop pad"));
    EXPECT_EQ(tooltipForTitle(QString::fromUtf8(" ✕"), "plain"), QString::fromUtf8("✕\nplain"));
    EXPECT_EQ(progressLabel(7), "7");
    EXPECT_EQ(progressLabel(99), "99");
    // 99 and 100 are the two sides of the step from digits to the capped label.
    EXPECT_EQ(progressLabel(100), "99+");
}

// The weights add up to 1, so the result runs from 0 for black to 255 for white. Alpha is ignored,
// so translucent pixels have to be laid over a background first.
double luminance(QColor c) { return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue(); }

QImage onPanel(const QImage& icon, QColor panel) {
    QImage out(icon.size(), QImage::Format_ARGB32);
    out.fill(panel);
    // The painter is a temporary, so painting has ended before the image is returned.
    QPainter(&out).drawImage(0, 0, icon);
    return out;
}

// The share of pixels that stand out from the panel, so the icon is seen on it.
double visibleShare(const QImage& icon, QColor panel) {
    const QImage shown = onPanel(icon, panel);
    int visible = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // The dark panel used below has luminance 32, so a pixel counts there from above 92;
            // on white (255) it counts below 195.
            if (std::abs(luminance(shown.pixelColor(x, y)) - luminance(panel)) > 60) ++visible;
        }
    }
    return double(visible) / (shown.width() * shown.height());
}

TEST(StatusIconTest, EveryIconStandsOutOnLightAndDarkPanels) {
    const menubar::StatusTitle badges[] = {
        {}, menubar::progressTitle(3, 10), menubar::successTitle(""), menubar::failureTitle()};
    for (const menubar::StatusTitle& badge : badges) {
        for (int size : {16, 22, 32}) {
            const QImage icon = drawStatusIcon(size, badge);
            // A wrong size ends the test here, because the shares below would then describe
            // another icon.
            ASSERT_EQ(icon.size(), QSize(size, size));
            EXPECT_GT(visibleShare(icon, Qt::white), 0.3) << int(badge.kind) << " at " << size;
            EXPECT_GT(visibleShare(icon, QColor(0x20, 0x20, 0x20)), 0.3)
                << int(badge.kind) << " at " << size;
        }
    }
}

// The bright pixels of the count, inside the ring.
QRect countBox(const QImage& icon) {
    // A null rectangle united with a pixel becomes that pixel, so the first match starts the box.
    // Without a match the box keeps height 0 and the caller's size checks fail.
    QRect box;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST(StatusIconTest, ProgressCountIsLegibleAt22Pixels) {
    constexpr int SIZE = 22;
    std::set<QByteArray> distinct;
    for (std::int64_t done : {0, 1, 4, 7, 9, 10, 12, 47, 99, 100}) {
        const QImage icon = drawStatusIcon(SIZE, menubar::progressTitle(done, 120));
        const QRect box = countBox(icon);
        // Glyphs at least 7 pixels high (the three characters of "99+" get less room),
        // clear of the ring (3 px) on every side.
        EXPECT_GE(box.height(), done < 100 ? 7 : 5) << done;
        EXPECT_GE(box.width(), 3) << done;
        // For 22 pixels this is the square from 3 to 18 in both directions.
        EXPECT_TRUE(QRect(3, 3, SIZE - 6, SIZE - 6).contains(box)) << done;
        // White on navy, between the count and the ring: far more contrast than text needs.
        const QColor disc = icon.pixelColor(SIZE / 2, SIZE - 5);
        EXPECT_LT(luminance(disc), 60) << done;
        // The whole image is the key, ring included, so each of the ten counts must give different
        // bytes.
        distinct.insert(
            QByteArray(reinterpret_cast<const char*>(icon.constBits()), icon.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), 10u) << "two counts look the same";
}

int progressPixels(const QImage& icon, bool rightHalf) {
    int count = 0;
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            // Skips the half that was not asked for; at width 22 the right half starts at x = 11.
            if ((x >= icon.width() / 2) != rightHalf) continue;
            const QColor c = icon.pixelColor(x, y);
            // The upper limits on red and blue keep white pixels out, although their green is high
            // too.
            if (c.green() > 150 && c.red() < 160 && c.blue() < 160) ++count;
        }
    }
    return count;
}

TEST(StatusIconTest, RingFillsClockwiseWithTheShareDone) {
    const QImage none = drawStatusIcon(22, menubar::progressTitle(0, 4));
    const QImage half = drawStatusIcon(22, menubar::progressTitle(2, 4));
    const QImage all = drawStatusIcon(22, menubar::progressTitle(4, 4));
    // Also shows that nothing else in the drawing passes for ring green, which the counts below
    // rely on.
    EXPECT_EQ(progressPixels(none, true) + progressPixels(none, false), 0);
    EXPECT_GT(progressPixels(half, true), 10);
    // Two of four done fills the right half only, which proves the direction; up to two pixels may
    // spill over at the seam.
    EXPECT_LT(progressPixels(half, false), 3);
    EXPECT_GT(progressPixels(all, false), 10);
}

TEST(StatusIconTest, OutcomeBadgesSitOnTheCloud) {
    auto badgeColour = [](const menubar::StatusTitle& badge) {
        const QImage icon = drawStatusIcon(22, badge);
        // Inside the badge (lower right), above its white mark.
        return icon.pixelColor(15, 12);
    };
    const QColor success = badgeColour(menubar::successTitle(""));
    const QColor failure = badgeColour(menubar::failureTitle());
    EXPECT_GT(success.green(), success.red() + 60);
    EXPECT_GT(failure.red(), failure.green() + 60);
    EXPECT_NE(drawStatusIcon(22, menubar::successTitle("")),
              drawStatusIcon(22, menubar::failureTitle()));
    // A default title carries no badge, so the result must equal the bare cloud.
    EXPECT_EQ(drawStatusIcon(22, {}), drawCloud(22));
}

}  // namespace
}  // namespace shell
