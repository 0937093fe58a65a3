#pragma once

#include "shell/clipboard_writer.h"

#include <memory>

namespace shell {

// The clipboard of a Wayland session, set through the compositor's data-control protocol
// (ext_data_control_v1, else wlr_data_control_unstable_v1), which takes a selection from a
// program without a window or the keyboard focus. A compositor takes a plain selection only
// from the program that has the focus, with the serial of a recent key press or click; a tray
// program that finishes an upload in the background has neither.
//
// The writer has a Wayland connection of its own, whatever platform the toolkit runs on. It
// offers the text as text/plain;charset=utf-8, text/plain, UTF8_STRING, STRING and TEXT, sends
// it to every reader from the event loop, and keeps offering it until another program takes
// the clipboard. A copy counts as made when the compositor announces the new selection to the
// writer's own device, before anything took the clipboard from it.
//
// Null when WAYLAND_DISPLAY names no compositor that answers, or the compositor offers neither
// protocol or no seat. Main thread only.
std::unique_ptr<ClipboardWriter> connectWaylandClipboard();

}  // namespace shell
