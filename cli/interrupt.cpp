#include "cli/interrupt.h"

#include "cli/texts.h"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

namespace cli {
namespace {

volatile std::sig_atomic_t presses = 0;
int pipeFds[2] = {-1, -1};

extern "C" void onInterrupt(int) {
    if (presses > 0) _exit(EXIT_INTERRUPTED);
    presses = 1;
    if (pipeFds[1] >= 0) {
        const char byte = 'i';
        [[maybe_unused]] const auto written = write(pipeFds[1], &byte, 1);
    }
}

}  // namespace

void installInterruptHandler() {
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return presses != 0; }

int interruptFd() { return pipeFds[0]; }

}  // namespace cli
