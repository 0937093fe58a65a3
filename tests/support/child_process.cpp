/*
 * Starts a program with posix_spawn, its standard streams joined to two pipes, and collects its
 * output on a reader thread. The reader appends to output_ until end of file and wakes
 * waitForOutput(). mutex_ guards output_, ended_ and status_, where a negative status_ means the
 * child is not yet reaped. finish() reaps the child and then joins the reader, so output() is
 * complete after it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env,
                           const std::string& input) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child, which gets only the copies made
    // by dup2. A child holding the write end of its own input would not see that input end.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);

    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        std::size_t eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Applied after the inherited variables, so a name given in `env` wins.
    for (const auto& [name, value] : env) merged[name] = value;
    std::vector<std::string> envText;
    for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
    // envp and argv point into envText and argsCopy, which must be complete before the pointers
    // are taken and stay unchanged until the spawn.
    std::vector<char*> envp;
    for (std::string& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argsCopy = args;
    std::vector<char*> argv;
    for (std::string& arg : argsCopy) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // posix_spawn returns the error number itself, hence strerror(failed) and not errno.
    if (failed != 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(failed));
    }
    out_ = out[0];
    reader_ = std::thread([this] { read(); });
    // The input is small: it fits the pipe, so writing it cannot block on the child.
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
        // The child may have ended already; its output tells why.
    }
    ::close(in[1]);
}

ChildProcess::~ChildProcess() {
    // Copied out under the lock, which is released before finish() takes the same mutex.
    bool running;
    {
        std::lock_guard lock(mutex_);
        running = status_ < 0;
    }
    if (running) {
        ::kill(pid_, SIGTERM);
        finish();
    }
    if (reader_.joinable()) reader_.join();
    ::close(out_);
}

void ChildProcess::read() {
    char buffer[4096];
    // Zero is end of file, reached once every holder of the write end has closed it, including
    // processes the child started.
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(n));
        changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

bool ChildProcess::waitForOutput(const std::string& text, double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return output_.find(text) != std::string::npos || ended_; });
    // Searched once more, so text that arrived just before the end or the time limit still counts.
    return output_.find(text) != std::string::npos;
}

void ChildProcess::signal(int number) {
    std::lock_guard lock(mutex_);
    if (status_ < 0) ::kill(pid_, number);
}

int ChildProcess::finish() {
    {
        std::lock_guard lock(mutex_);
        if (status_ >= 0) return status_;
    }
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // Joined before locking: the reader needs mutex_ to store its last output, so joining with it
    // held would deadlock.
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    // An exit with 3 gives 3; death by SIGTERM (15) gives 143.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return status_;
}

std::string ChildProcess::output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

RunResult runProgram(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input) {
    ChildProcess child(args, env, input);
    int status = child.finish();
    return {status, child.output()};
}
