/*
 * Runs a thread beside an upload that passes on an interrupt and draws progress. The constructor
 * starts it, fileDone() feeds it from outside, and the destructor ends it through a flag and a
 * pipe. Each turn of watch() checks for an interrupt, measures the rate, draws, then sleeps in
 * poll.
 */
#include "cli/upload_watcher.h"

#include "cli/interrupt.h"
#include "cli/progress_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <chrono>

namespace cli {
namespace {

std::size_t terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

double secondsNow() {
    using namespace std::chrono;
    // The steady clock never jumps when the system time is set, which would distort the rate.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

UploadWatcher::UploadWatcher(TransferControl& control, Totals totals, bool drawProgress,
                             std::ostream& err)
    : control_(control), totals_(totals), drawProgress_(drawProgress), err_(err) {
    if (pipe2(stopFds_, O_CLOEXEC) != 0) stopFds_[0] = stopFds_[1] = -1;
    // Started last, because watch() uses the pipe and the other members at once.
    thread_ = std::thread([this] { watch(); });
}

UploadWatcher::~UploadWatcher() {
    // The flag is seen between polls; the byte wakes a poll that is already sleeping.
    stopping_.store(true);
    const char byte = 's';
    [[maybe_unused]] const auto written = write(stopFds_[1], &byte, 1);
    // Joining comes before drawn_ is read, as it is not atomic, and before the descriptors the
    // thread polls are closed.
    thread_.join();
    if (drawn_) err_ << "\r\033[K" << std::flush;
    close(stopFds_[0]);
    close(stopFds_[1]);
}

void UploadWatcher::watch() {
    RateMeter meter;
    // A Ctrl-C pressed before the watch began is seen at once.
    bool cancelled = false;
    while (!stopping_.load()) {
        // The cancelled flag makes sure cancel() is called once only and stops the drawing.
        if (!cancelled && interrupted()) {
            control_.cancel();
            cancelled = true;
        }
        const double now = secondsNow();
        meter.add(now, control_.sent());
        if (drawProgress_ && !cancelled) {
            err_ << "\r"
                 << fitToWidth(progressLine({filesDone_.load(), totals_.files, control_.sent(),
                                             totals_.bytes, meter.rate()}),
                               terminalColumns())
                 << "\033[K" << std::flush;
            drawn_ = true;
        }
        // The interrupt pipe stays readable once written, so it is only watched until then.
        pollfd fds[2] = {{stopFds_[0], POLLIN, 0}, {interruptFd(), POLLIN, 0}};
        // A count of 1 hides the second entry from poll.
        const nfds_t count = cancelled || interruptFd() < 0 ? 1 : 2;
        // Waits at most 250 ms, which gives about four redraws a second.
        const int ready = poll(fds, count, 250);
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP))) return;
    }
}

}  // namespace cli
