#include "cli/password_prompt.h"

#include "cli/interrupt.h"

#include <termios.h>
#include <unistd.h>
#include <cerrno>

namespace cli {
namespace {

// Turns echo off for its lifetime; Ctrl-C still reaches our handler (ISIG stays on).
class EchoOff {
  public:
    explicit EchoOff(int fd) : fd_(fd) {
        if (tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

}  // namespace

std::optional<std::string> readPasswordFromTerminal(int fd, const std::string& prompt,
                                                    std::ostream& err) {
    std::string line;
    bool ended = false;
    {
        // Echo goes off before the prompt shows, so nothing typed after it can appear.
        EchoOff echoOff(fd);
        err << prompt << std::flush;
        for (;;) {
            char c;
            const ssize_t got = read(fd, &c, 1);
            if (got < 0 && errno == EINTR && !interrupted()) continue;
            if (got <= 0) {
                ended = true;
                break;
            }
            if (c == '\n') break;
            line.push_back(c);
        }
    }
    if (ended) {
        // ECHONL printed no line feed because none was typed.
        err << "\n" << std::flush;
        if (line.empty() || interrupted()) return std::nullopt;
    }
    return line;
}

std::string readPasswordLine(std::istream& in) {
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace cli
