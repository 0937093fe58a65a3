#pragma once

// Ctrl-C for `vezo`. The handler only counts and writes one byte to a pipe (both safe in a
// signal handler); the upload's watcher polls the pipe and turns the first Ctrl-C into a clean
// cancellation. A second Ctrl-C ends the process at once with the interrupted status, for when
// a blocking drive request keeps the clean stop waiting.
namespace cli {

// Installs the SIGINT handler, without SA_RESTART so that a blocking terminal read returns.
// Call once, from main, before any thread starts.
void installInterruptHandler();

// True once Ctrl-C was pressed.
bool interrupted();

// The read end of the pipe: readable once Ctrl-C was pressed (the byte is never consumed).
int interruptFd();

}  // namespace cli
