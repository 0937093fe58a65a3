#pragma once

#include "shell/clipboard_writer.h"

#include <memory>

namespace shell {

// The CLIPBOARD selection of an X display, owned on an X connection of the program's own,
// whatever platform the toolkit runs on. Under a Wayland compositor without data-control
// (GNOME's Mutter, Weston) this is how the text reaches Wayland programs too: XWayland hands
// the X clipboard on to the compositor.
//
// The writer owns an unmapped window that holds the selection. It answers TARGETS, TIMESTAMP,
// UTF8_STRING, TEXT and STRING (the last only for ASCII text, which is all Latin-1 and UTF-8
// agree on), refuses a text too large for one property (there are no incremental transfers),
// and keeps the selection until another client takes it. A copy counts as made when the X
// server names the window as the selection's owner.
//
// Null when DISPLAY names no X server that answers. Main thread only.
std::unique_ptr<ClipboardWriter> connectX11Clipboard();

}  // namespace shell
