/*
 * Starts the `vezo` binary with posix_spawn and collects its output while the test goes on. The
 * constructor connects the child's streams to three pipes or one pseudo-terminal and starts a
 * thread in readAll, which appends to out_ and err_ under mutex_ and wakes waitForOutput through
 * grew_. Reading all the time keeps the child from blocking on a full pipe. finish reaps the child
 * and then joins the thread, so the output it returns is complete; the destructor takes the same
 * path after a kill.
 */
#include "tests/cli/vezo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

// Names in `extra` are left out of the copied part, so no name appears twice and the test's value
// is the one the child finds.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string pair = *entry;
        const std::string name = pair.substr(0, pair.find('='));
        if (name == "DRIVE_URL" || name == "XDG_DATA_HOME" || name == "XDG_CONFIG_HOME" ||
            extra.count(name)) {
            continue;
        }
        env.push_back(pair);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the caller's strings, which must stay alive and unchanged until the
// spawn; the closing null is how argv and envp end.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// posix_spawn returns the error number instead of setting errno, hence strerror(result).
void check(int result, const char* what) {
    if (result != 0) throw std::runtime_error(std::string(what) + ": " + std::strerror(result));
}

}  // namespace

VezoProcess::VezoProcess(const Setup& setup) {
    std::vector<std::string> args = {VEZO_BINARY};
    args.insert(args.end(), setup.args.begin(), setup.args.end());
    std::vector<std::string> env = childEnvironment(setup.env);
    auto argv = pointers(args);
    auto envp = pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    std::vector<int> parentSide;
    std::vector<int> childSide;
    if (setup.terminal) {
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, slave, fd);
        // A session of its own cuts the child off from the terminal the tests were started on.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        terminal_ = master;
        childSide = {slave};
    } else {
        int in[2], out[2], err[2];
        // Copies made by dup2 lose the close-on-exec flag, so the child keeps only 0, 1 and 2. If
        // it also held the write end of its own input, it would not see that input end.
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        input_ = in[1];
        // The order matters: readAll takes the first as standard output.
        parentSide = {out[0], err[0]};
        childSide = {in[0], out[1], err[1]};
    }
    // File actions run in the order added, so the dup2 calls must come before the closing of
    // everything from 3 up, which takes their sources away.
    if (!setup.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
    // The test's own sockets (the drive's among them) stay out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int spawned =
        posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this process holds the write ends too, the reader would not see the pipes end.
    for (int fd : childSide) close(fd);
    check(spawned, "posix_spawn");

    if (setup.terminal) {
        reader_ = std::thread([this] { readAll({terminal_}); });
    } else {
        // The input is small: it fits the pipe, so writing it cannot block.
        if (!setup.input.empty()) {
            [[maybe_unused]] auto written = write(input_, setup.input.data(), setup.input.size());
        }
        // Closing the write end is what ends the child's standard input.
        close(input_);
        input_ = -1;
        reader_ = std::thread([this, parentSide] { readAll(parentSide); });
    }
}

// A child already reaped gets no signal, as its pid may belong to another process by then. The
// terminal is closed last because the reader polls it.
VezoProcess::~VezoProcess() {
    if (!reaped_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        finish();
    }
    if (reader_.joinable()) reader_.join();
    if (terminal_ >= 0) close(terminal_);
}

void VezoProcess::readAll(std::vector<int> fds) {
    // Output pipes: fds[0] is standard output, fds[1] standard error. A terminal: one fd, whose
    // reads fail with EIO once the child has closed its side.
    std::vector<bool> open(fds.size(), true);
    std::size_t remaining = fds.size();
    char buffer[4096];
    while (remaining > 0) {
        std::vector<pollfd> polled;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (open[i]) polled.push_back({fds[i], POLLIN, 0});
        }
        // After EINTR the entries still have revents 0, so this round reads nothing and the loop
        // polls again.
        if (poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) break;
        for (const pollfd& entry : polled) {
            // A hang-up can come without POLLIN; the read below then tells the end of the stream.
            if (!entry.revents) continue;
            const std::size_t i = entry.fd == fds[0] ? 0 : 1;
            const ssize_t got = read(entry.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                open[i] = false;
                --remaining;
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(got));
            }
            grew_.notify_all();
        }
    }
    // The terminal stays open, as type() and the destructor still use it.
    if (terminal_ < 0) {
        for (int fd : fds) close(fd);
    }
}

void VezoProcess::interrupt() { kill(pid_, SIGINT); }

// Counts from the start of the output, so text shown before the call counts too and cannot be
// missed.
bool VezoProcess::waitForOutput(const std::string& text, int times, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return grew_.wait_for(lock, limit, [&] {
        int seen = 0;
        for (auto at = out_.find(text); at != std::string::npos; at = out_.find(text, at + 1)) {
            ++seen;
        }
        return seen >= times;
    });
}

void VezoProcess::type(const std::string& text) {
    [[maybe_unused]] auto written = write(terminal_, text.data(), text.size());
}

VezoProcess::Finished VezoProcess::finish() {
    if (!reaped_) {
        int raw = 0;
        while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        // SIGKILL, number 9, gives 137. A 130 can mean an exit with that status or a death by
        // SIGINT.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    return {status_, out_, err_};
}

VezoProcess::Finished VezoProcess::run(const Setup& setup) { return VezoProcess(setup).finish(); }
