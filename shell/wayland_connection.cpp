/*
 * Serves a private Wayland connection from Qt's event loop with two notifiers on one socket.
 * Incoming events are read and dispatched, then the requests their listeners made are flushed; a
 * flush the full socket cuts short resumes once it is writable. Failures on either path end in
 * stop().
 */
#include "shell/wayland_connection.h"

#include <wayland-client-core.h>

#include <cerrno>
#include <cstdlib>

namespace shell {

std::unique_ptr<WaylandConnection> WaylandConnection::open() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    // With the variable unset, wl_display_connect(nullptr) would try wayland-0 instead of failing.
    if (!name || !*name) return nullptr;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return nullptr;
    return std::unique_ptr<WaylandConnection>(new WaylandConnection(display));
}

WaylandConnection::WaylandConnection(wl_display* display)
    : display_(display),
      readable_(wl_display_get_fd(display), QSocketNotifier::Read),
      writable_(wl_display_get_fd(display), QSocketNotifier::Write) {
    // A socket with room counts as writable, so this would fire continuously; flush() enables it
    // on EAGAIN.
    writable_.setEnabled(false);
    connect(&readable_, &QSocketNotifier::activated, this, &WaylandConnection::readEvents);
    connect(&writable_, &QSocketNotifier::activated, this, &WaylandConnection::flush);
}

WaylandConnection::~WaylandConnection() {
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    wl_display_disconnect(display_);
}

bool WaylandConnection::broken() const { return wl_display_get_error(display_) != 0; }

void WaylandConnection::readEvents() {
    // The usual reading sequence, without the wait: the notifier said there is something to
    // read, and the socket is read without blocking in any case.
    while (wl_display_prepare_read(display_) != 0) {
        // prepare_read fails while events are still queued, so they are dispatched first.
        if (wl_display_dispatch_pending(display_) < 0) return stop();
    }
    if (wl_display_read_events(display_) < 0) return stop();
    if (wl_display_dispatch_pending(display_) < 0) return stop();
    flush();
}

void WaylandConnection::flush() {
    if (wl_display_flush(display_) >= 0) {
        writable_.setEnabled(false);
    } else if (errno == EAGAIN) {
        writable_.setEnabled(true);
    } else {
        stop();
    }
}

void WaylandConnection::stop() {
    // Both notifiers off means already stopped: onBroken is not repeated.
    if (!readable_.isEnabled() && !writable_.isEnabled()) return;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    if (onBroken) onBroken();
}

}  // namespace shell
