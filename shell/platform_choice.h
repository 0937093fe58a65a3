#pragma once

#include <QByteArray>

namespace shell {

// The Qt platform the tray runs on: the one the user named in QT_QPA_PLATFORM; else "xcb" when
// there is an X display (an X session, or XWayland under a Wayland compositor); else none, and
// Qt picks (native Wayland, where its plugin is installed).
//
// Through XWayland the drop pad is an ordinary X window: it can stay above the other windows
// and open beside the panel, and tiling compositors float it as a utility window. A native
// Wayland client can do neither. The clipboard does not depend on the choice: it has writers
// of its own for both (system_clipboard.h).
QByteArray chosenPlatform(const QByteArray& named, const QByteArray& display);

}  // namespace shell
