#pragma once

#include <functional>
#include <string>

namespace shell {

// One way of putting text on the system clipboard. Main thread only.
class ClipboardWriter {
  public:
    virtual ~ClipboardWriter() = default;

    // Offers `text` as the clipboard's content until another program takes the clipboard.
    // `copied` runs once, later, on the main thread (never inside this call): true when the
    // display server confirmed that the clipboard is ours, false otherwise. A copy made while
    // an earlier one waits for its answer ends that one with false.
    virtual void copy(const std::string& text, std::function<void(bool copied)> copied) = 0;

    // False once the connection to the display server is lost (a compositor that restarted,
    // say): every copy would fail, and a new writer should be made.
    virtual bool connected() const = 0;
};

}  // namespace shell
