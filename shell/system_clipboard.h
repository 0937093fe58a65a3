#pragma once

#include "shell/clipboard_writer.h"

#include <memory>

namespace shell {

// The clipboard of the session the program runs in, through the first writer that works
// without the keyboard focus: the Wayland compositor's data-control protocol, else the X
// clipboard (an X session, or XWayland under a compositor without data-control), else the
// toolkit's own clipboard, which is confirmed only where the toolkit owns it for certain (not on
// Wayland, where a compositor ignores a selection set without the focus). Chosen on the first
// copy, and again after the chosen writer lost its display server. Main thread only.
class SystemClipboard {
  public:
    // As ClipboardWriter::copy.
    void copy(const std::string& text, std::function<void(bool copied)> copied);

  private:
    std::unique_ptr<ClipboardWriter> writer_;
};

}  // namespace shell
