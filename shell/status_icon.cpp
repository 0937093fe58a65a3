/*
 * Draws the tray icon for each state of the title, along with its short texts. drawStatusIcon
 * picks the picture: the cloud alone, the cloud with a result badge, or a disc with a count and a
 * ring in place of the cloud. statusPixmap and statusIcon both go through it, one for a single
 * size at a given pixel ratio, the other for a set of fixed sizes.
 */
#include "shell/status_icon.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>

namespace shell {
namespace {

const QColor NAVY(0x0b, 0x2e, 0x5c);
const QColor PROGRESS(0x6f, 0xd3, 0x7f);
const QColor SUCCESS(0x1e, 0x8e, 0x3e);
const QColor FAILURE(0xd3, 0x2f, 0x2f);

QImage blank(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything is drawn over
    // it.
    image.fill(Qt::transparent);
    return image;
}

void drawProgress(QPainter& p, int size, std::int64_t done, std::int64_t total) {
    const double s = size;
    const double ring = std::max(2.0, s * 0.14);
    // The disc reaches the edge so the count gets every pixel; the ring is drawn inside it.
    const QRectF disc(0, 0, s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(NAVY);
    p.drawEllipse(disc);

    // A pen is centred on its path, so the track moves in by half the ring plus half a pixel: at
    // size 100 the ring is 14 wide and the inset 7.5.
    const QRectF track =
        disc.adjusted(ring / 2 + 0.5, ring / 2 + 0.5, -ring / 2 - 0.5, -ring / 2 - 0.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 70), ring, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(track);
    // An unknown or zero total leaves the ring empty, and a count past the total stops at a full
    // circle.
    const double fraction = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
    if (fraction > 0) {
        // Clockwise from twelve o'clock; Qt's angles are sixteenths of a degree, counter-clockwise.
        p.setPen(QPen(PROGRESS, ring, Qt::SolidLine, Qt::FlatCap));
        // For 1 of 4 the span is -1440, a quarter turn clockwise.
        p.drawArc(track, 90 * 16, -int(std::lround(fraction * 360 * 16)));
    }

    const QString label = progressLabel(done);
    QFont font;
    font.setBold(true);
    // Longer labels get smaller type to fit the disc. At size 22 that is 12, 10 or 7 pixels for
    // one, two or three characters; at size 16 "99+" would get 5 and is held at 6.
    const double scale = label.size() == 1 ? 0.56 : label.size() == 2 ? 0.46 : 0.34;
    font.setPixelSize(std::max(6, int(std::lround(s * scale))));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(disc, Qt::AlignCenter, label);
}

void drawBadge(QPainter& p, int size, bool success) {
    const double s = size;
    const double d = s * 0.6;
    // The badge fills the lower right corner: at size 100 it is 60 wide and starts at 40, 40.
    const QRectF badge(s - d, s - d, d, d);
    // A white rim parts the badge from the cloud beneath it on any panel.
    p.setPen(QPen(Qt::white, std::max(1.0, s * 0.05)));
    p.setBrush(success ? SUCCESS : FAILURE);
    p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));

    // Turns fractions of the badge into image points, so the marks scale with it.
    auto at = [&](double x, double y) { return QPointF(badge.x() + x * d, badge.y() + y * d); };
    p.setPen(QPen(Qt::white, std::max(1.5, d * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    if (success) {
        QPainterPath check;
        check.moveTo(at(0.26, 0.52));
        check.lineTo(at(0.43, 0.69));
        check.lineTo(at(0.75, 0.35));
        p.drawPath(check);
    } else {
        p.drawLine(at(0.32, 0.32), at(0.68, 0.68));
        p.drawLine(at(0.68, 0.32), at(0.32, 0.68));
    }
}

}  // namespace

QString tooltipForTitle(const QString& title, const QString& plain) {
    const QString text = title.trimmed();
    return text.isEmpty() ? plain : text + QLatin1Char('\n') + plain;
}

QString progressLabel(std::int64_t done) {
    // 100 and above become "99+", which keeps the label to three characters; negative counts show
    // as 0.
    return done > 99 ? QStringLiteral("99+") : QString::number(std::max<std::int64_t>(done, 0));
}

QImage drawCloud(int size) {
    QImage image = blank(size);
    QSvgRenderer renderer(QStringLiteral(":/vezo/nubela-vezo.svg"));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p);
    return image;
}

QImage drawStatusIcon(int size, const menubar::StatusTitle& title) {
    using Kind = menubar::StatusTitle::Kind;
    if (title.kind == Kind::plain) return drawCloud(size);
    QImage image = title.kind == Kind::progress ? blank(size) : drawCloud(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (title.kind == Kind::progress) {
        drawProgress(p, size, title.done, title.total);
    } else {
        drawBadge(p, size, title.kind == Kind::success);
    }
    return image;
}

QPixmap statusPixmap(int size, const menubar::StatusTitle& title, qreal pixelRatio) {
    const qreal ratio = std::max<qreal>(1.0, pixelRatio);
    // Drawn in device pixels: size 48 at ratio 1.5 gives 72, and setting the ratio below makes it
    // take up 48 again.
    QPixmap pixmap = QPixmap::fromImage(drawStatusIcon(int(std::ceil(size * ratio)), title));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon statusIcon(const menubar::StatusTitle& title) {
    QIcon icon;
    // Each size is drawn afresh rather than scaled, so the minimum stroke and font sizes apply to
    // the small ones.
    for (int size : {16, 22, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(drawStatusIcon(size, title)));
    }
    return icon;
}

}  // namespace shell
