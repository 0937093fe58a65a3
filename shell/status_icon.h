#pragma once

#include "menubar/status_texts.h"
#include "menubar/status_title.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

#include <cstdint>

// The tray icon and everything it shows. A tray cannot put text beside its icon, so the short
// title the controller sets (" 3/10", " ✓ Link copied", " ✕", or empty) is carried by the icon
// itself, as its kind says: a ring with the count while uploading, a check or cross badge on
// the outcome. The title's text goes into the tooltip.
namespace shell {

inline const QString ACCESSIBLE_NAME = QStringLiteral("Nubela Vezo");
inline const QString TOOLTIP = QString::fromStdString(menubar::TRAY_TOOLTIP);

// The tooltip for a title: the plain tooltip alone for an empty title, else the title's text
// on the first line and the plain tooltip below it.
QString tooltipForTitle(const QString& title, const QString& plain = TOOLTIP);

// The count drawn inside the progress ring: the files done, or "99+" where two digits run out.
QString progressLabel(std::int64_t done);

// The plain icon at size × size pixels, transparent around the cloud.
QImage drawCloud(int size);

// The icon for a title at size × size pixels.
QImage drawStatusIcon(int size, const menubar::StatusTitle& title);

// The icon for a title shown `size` × `size` device-independent pixels large on a screen of this
// pixel ratio: drawn at the screen's own resolution, so it stays sharp when scaled.
QPixmap statusPixmap(int size, const menubar::StatusTitle& title, qreal pixelRatio);

// The icon for a title at the sizes trays and windows ask for.
QIcon statusIcon(const menubar::StatusTitle& title);

}  // namespace shell
