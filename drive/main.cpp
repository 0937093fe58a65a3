// vezo-drive: serves the drive until SIGINT or SIGTERM.
#include "drive/options.h"
#include "drive/password.h"
#include "drive/server.h"

#include <signal.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// The server calls this from its worker threads; the lock lets one line finish before the next
// starts.
void logLine(const std::string& line) {
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    drive::Options options;
    std::string password;
    try {
        options = drive::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << drive::usage();
            return 0;
        }
        // Inside the same try block, so an OptionsError about the password also exits with 2,
        // while failures while serving exit with 1.
        password = drive::chosenPassword(options, std::getenv(drive::PASSWORD_VARIABLE));
    } catch (const drive::OptionsError& error) {
        std::cerr << "vezo-drive: " << error.what() << "\n";
        return 2;
    }
    // Programs this one might start never see the password.
    ::unsetenv(drive::PASSWORD_VARIABLE);

    // Signals are taken by one thread that stops the server; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Has to come before any thread is started: new threads inherit this mask, so the server's own
    // threads leave both signals pending for sigwait() below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        drive::DriveConfig config;
        config.host = options.host;
        config.port = options.port;
        config.dataDir = options.dataDir;
        config.publicUrl = options.publicUrl;
        config.passwordHash = drive::hashPassword(password);
        // Overwrites this copy once the hash exists; clear() alone would leave the characters in
        // memory.
        sodium_memzero(password.data(), password.size());
        password.clear();
        config.tlsCert = options.tlsCert;
        config.tlsKey = options.tlsKey;
        config.log = logLine;

        drive::DriveServer server(std::move(config));
        server.start();
        logLine("vezo-drive: serving " + server.publicUrl() + " from " + options.dataDir.string());

        // Receiving the signal through sigwait() on an ordinary thread lets it call stop(), which
        // locks a mutex and joins threads, things a signal handler must not do.
        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        // Holds main here until stop() has returned, so the server is not destroyed while the
        // waiter still uses it.
        waiter.join();
        logLine("vezo-drive: stopped");
    } catch (const std::exception& error) {
        std::cerr << "vezo-drive: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
