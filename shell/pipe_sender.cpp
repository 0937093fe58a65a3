/*
 * Feeds a string into a descriptor in as many pieces as the reader allows. The first write is
 * tried at once; when the pipe is full, the write notifier is switched on and the event loop calls
 * writeMore again, which resumes at sent_.
 */
#include "shell/pipe_sender.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace shell {

void PipeSender::start(int fd, std::string text, QObject* parent) {
    // Deleted by itself once done, or with the parent.
    (new PipeSender(fd, std::move(text), parent))->writeMore();
}

PipeSender::PipeSender(int fd, std::string text, QObject* parent)
    : QObject(parent), fd_(fd), text_(std::move(text)), writable_(fd, QSocketNotifier::Write) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    // A pipe with room would wake the event loop again and again, so watching waits until a write
    // would block.
    writable_.setEnabled(false);
    connect(&writable_, &QSocketNotifier::activated, this, &PipeSender::writeMore);
}

PipeSender::~PipeSender() {
    writable_.setEnabled(false);
    ::close(fd_);
}

void PipeSender::writeMore() {
    while (sent_ < text_.size()) {
        const ssize_t written = ::write(fd_, text_.data() + sent_, text_.size() - sent_);
        if (written > 0) {
            sent_ += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_.setEnabled(true);
            return;
        } else {
            break;  // the reader went away: nothing more to send
        }
    }
    writable_.setEnabled(false);
    deleteLater();
}

}  // namespace shell
