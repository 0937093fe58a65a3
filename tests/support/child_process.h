#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A program run as a child process: its standard input fed from a string, its standard output
// and error read as they come. Stopped (SIGTERM) and reaped on destruction if still running.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::string& input = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the output (standard output and error together) holds the text, for at most
    // `seconds`; false when it did not come or the program ended first.
    bool waitForOutput(const std::string& text, double seconds);
    // Sends the signal, unless the program has been reaped already.
    void signal(int number);
    // Waits for the program to end; returns its exit status (128 + signal when killed).
    int finish();
    std::string output() const;
    pid_t pid() const { return pid_; }

  private:
    void read();

    pid_t pid_ = -1;
    int out_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string output_;
    bool ended_ = false;
    int status_ = -1;
};

struct RunResult {
    int status;
    std::string output;
};

// Runs the program to its end.
RunResult runProgram(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input = "");
