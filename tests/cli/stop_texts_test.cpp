// How `vezo` reports a stopped or unfinished upload.
#include "cli/stop_texts.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The status is 128 plus the signal number, as shells report it: SIGINT is 2 and gives 130,
// SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
TEST(StopTextsTest, EachSignalHasItsStatusAndMessage) {
    struct Case {
        int signal;
        int status;
        const char* text;
        const char* resumable;
    };
    for (const Case& c : {
             Case{SIGINT, 130, "✕ Cancelled",
                  "✕ Cancelled\nRun the same command again to go on from where it stopped."},
             Case{SIGTERM, 143, "✕ Stopped by SIGTERM",
                  "✕ Stopped by SIGTERM\nRun the same command again to go on from where it "
                  "stopped."},
             Case{SIGHUP, 129, "✕ Stopped by SIGHUP: the terminal went away",
                  "✕ Stopped by SIGHUP: the terminal went away\nRun the same command again to "
                  "go on from where it stopped."},
         }) {
        EXPECT_EQ(cli::stopExitStatus(c.signal), c.status);
        // The flag only adds the advice to run the command again; the first line stays the same.
        EXPECT_EQ(cli::stopText(c.signal, false), c.text);
        EXPECT_EQ(cli::stopText(c.signal, true), c.resumable);
    }
    // The stored count comes first and the total second.
    EXPECT_EQ(cli::unfinishedUploadText(2, 7, "Vezo/trip/"),
              "Unfinished upload into Vezo/trip/: 2 of 7 files stored. Run the same vezo "
              "upload again to go on.");
}

}  // namespace
