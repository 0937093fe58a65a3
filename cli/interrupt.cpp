#include "cli/interrupt.h"

#include "cli/stop_texts.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace cli {
namespace {

// Read by the watcher thread as well as written by the handler, so an atomic rather than a
// sig_atomic_t; being lock-free, it is safe in a signal handler.
std::atomic<int> presses{0};
std::atomic<int> firstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
int pipeFds[2] = {-1, -1};

extern "C" void onInterrupt(int signal) {
    int none = 0;
    firstSignal.compare_exchange_strong(none, signal);
    if (presses.fetch_add(1) > 0) _exit(stopExitStatus(firstSignal.load()));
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
    for (int signal : STOP_SIGNALS) sigaction(signal, &action, nullptr);
}

bool interrupted() { return presses.load() != 0; }

int stopSignal() { return firstSignal.load(); }

int interruptFd() { return pipeFds[0]; }

}  // namespace cli
