/*
 * Builds the messages and exit statuses for stopped and unfinished uploads from plain values.
 */
#include "cli/stop_texts.h"

#include <csignal>

namespace cli {

// The header writes the signal numbers as literals; this stops the build on a platform where they
// differ.
static_assert(STOP_SIGNALS[0] == SIGINT && STOP_SIGNALS[1] == SIGTERM && STOP_SIGNALS[2] == SIGHUP);

int stopExitStatus(int signal) { return 128 + signal; }

std::string stopText(int signal, bool resumable) {
    // Stays as it is for SIGINT and for any number not tested below.
    std::string text = "✕ Cancelled";
    if (signal == SIGTERM) text = "✕ Stopped by SIGTERM";
    if (signal == SIGHUP) text = "✕ Stopped by SIGHUP: the terminal went away";
    if (resumable) text += "\nRun the same command again to go on from where it stopped.";
    return text;
}

std::string unfinishedUploadText(std::size_t stored, std::size_t files, const std::string& prefix) {
    return "Unfinished upload into " + prefix + ": " + std::to_string(stored) + " of " +
           std::to_string(files) + " files stored. Run the same vezo upload again to go on.";
}

}  // namespace cli
