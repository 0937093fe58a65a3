#pragma once

#include <sys/types.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The built `vezo` program run as a real child process, with an environment of the test's
// choosing and its standard streams either on pipes (standard input then holds `input` and is
// not a terminal) or all on one pseudo-terminal that the test reads and types into.
class VezoProcess {
  public:
    struct Setup {
        std::vector<std::string> args;
        // Set on top of the test's own environment, from which DRIVE_URL and the XDG folders are
        // removed first.
        std::map<std::string, std::string> env;
        std::string input;
        bool terminal = false;
        // The child's working directory; the test's own when empty.
        std::string cwd;
    };

    struct Finished {
        int status = -1;  // the exit status, or 128 + the signal that ended it
        std::string out;  // with a terminal, everything the terminal showed
        std::string err;
    };

    explicit VezoProcess(const Setup& setup);
    // Kills the child if it still runs, and reaps it.
    ~VezoProcess();
    VezoProcess(const VezoProcess&) = delete;
    VezoProcess& operator=(const VezoProcess&) = delete;

    // Sends SIGINT, as Ctrl-C in a terminal would.
    void interrupt();
    // Terminal only: waits until the terminal has shown `text` `times` times in all; false after
    // the limit, so a test fails instead of hanging.
    bool waitForOutput(const std::string& text, int times = 1,
                       std::chrono::seconds limit = std::chrono::seconds(30));
    // Terminal only: types the text.
    void type(const std::string& text);
    // Waits for the child to end and returns what it wrote.
    Finished finish();

    // Runs to the end with piped streams.
    static Finished run(const Setup& setup);

  private:
    void readAll(std::vector<int> fds);

    pid_t pid_ = -1;
    int terminal_ = -1;  // the pseudo-terminal's master side
    int input_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable grew_;
    std::string out_;
    std::string err_;
    bool reaped_ = false;
    int status_ = -1;
};
