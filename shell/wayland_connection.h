#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>

struct wl_display;

namespace shell {

// A Wayland connection of the program's own, apart from the one the toolkit may hold, served
// from the Qt event loop: events are read and dispatched when the socket has some, and requests
// are sent without waiting when the socket is full. Main thread only.
class WaylandConnection : public QObject {
    Q_OBJECT

  public:
    // The connection to the compositor that WAYLAND_DISPLAY names, or null when there is none.
    static std::unique_ptr<WaylandConnection> open();
    ~WaylandConnection() override;

    wl_display* display() const { return display_; }
    // The compositor closed the connection or ended it for a protocol error.
    bool broken() const;
    // Sends the requests made so far; what the socket cannot take now goes when it can.
    void flush();

    // Called once, when the connection breaks while being served.
    std::function<void()> onBroken;

  private:
    explicit WaylandConnection(wl_display* display);
    void readEvents();
    void stop();

    wl_display* display_;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
};

}  // namespace shell
