#pragma once

// Ctrl-C, SIGTERM and SIGHUP for `vezo`: each stops it the same way. The handler only counts,
// keeps the first signal's number and writes one byte to a pipe (all safe in a signal handler);
// the upload's watcher polls the pipe and turns the first signal into a clean cancellation. A
// second signal ends the process at once with the first one's status, for when a blocking drive
// request keeps the clean stop waiting.
namespace cli {

// Installs the handler for the three signals, without SA_RESTART so that a blocking terminal
// read returns. Call once, from main, before any thread starts.
void installInterruptHandler();

// True once one of the signals came.
bool interrupted();
// The first signal that came, 0 before any.
int stopSignal();

// The read end of the pipe: readable once Ctrl-C was pressed (the byte is never consumed).
int interruptFd();

}  // namespace cli
