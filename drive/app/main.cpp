// vezo-drive: serves the drive until SIGINT or SIGTERM.
#include "drive/app/data_folder.h"
#include "drive/app/drive_server.h"
#include "drive/app/options.h"
#include "drive/app/s3_settings.h"
#include "drive/auth/environment.h"
#include "drive/auth/password.h"
#include "drive/auth/sessions.h"
#include "drive/s3/bucket_sessions.h"
#include "drive/s3/s3_storage.h"
#include "platform/xdg.h"

#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

// Passed to the server as its log callback and also called by main itself, so lines can arrive
// from several threads at once. The mutex lets one finish its line before the next begins.
void logLine(const std::string& line) {
    static std::mutex oneAtATime;
    std::lock_guard lock(oneAtATime);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A data folder that doesn't exist holds no sessions, so that case skips the call and still
// reports success. A failure turns into exit status 1.
int signOutEverywhere(const std::filesystem::path& dataDir) {
    try {
        if (std::filesystem::exists(dataDir)) drive::signOutEverywhere(dataDir);
    } catch (const std::exception& error) {
        std::cerr << "vezo-drive: " << error.what()
                  << " (stop it first, or use Sign out everywhere on its web page)\n";
        return 1;
    }
    std::cout << "Signed out everywhere\n";
    return 0;
}

// Every drive on the bucket shares its sessions, so they end while the drives run.
int signOutEverywhereOnBucket(const s3::S3Config& s3) {
    try {
        drive::BucketSessions(s3, platform::systemClock(), "").closeAll();
    } catch (const std::exception& error) {
        std::cerr << "vezo-drive: " << error.what() << "\n";
        return 1;
    }
    std::cout << "Signed out everywhere\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Taken out at once, so that neither /proc/PID/environ nor a program started later shows them.
    auto variablePassword = drive::takeSecretFromEnvironment(drive::PASSWORD_VARIABLE);
    auto accessKey = drive::takeSecretFromEnvironment(drive::ACCESS_KEY_VARIABLE);
    auto secretKey = drive::takeSecretFromEnvironment(drive::SECRET_KEY_VARIABLE);
    drive::Options options;
    std::string password;
    s3::S3Config s3;
    try {
        options = drive::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (options.help) {
            std::cout << drive::usage();
            return 0;
        }
        if (options.version) {
            std::cout << "vezo-drive " << VEZO_VERSION << "\n";
            return 0;
        }
        if (!options.signOutEverywhere) {
            password = drive::chosenPassword(
                options, variablePassword ? variablePassword->c_str() : nullptr);
        }
        if (options.store == drive::StoreKind::S3) {
            s3 = drive::s3Settings(options, accessKey ? accessKey->c_str() : nullptr,
                                   secretKey ? secretKey->c_str() : nullptr);
        }
    } catch (const drive::OptionsError& error) {
        std::cerr << "vezo-drive: " << error.what() << "\n";
        return 2;
    }
    if (options.signOutEverywhere) {
        return options.store == drive::StoreKind::S3 ? signOutEverywhereOnBucket(s3)
                                                     : signOutEverywhere(options.dataDir);
    }

    // Signals are taken by one thread that stops the server; every other thread blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Each connection holds a file descriptor; the usual soft limit is below what the server
    // accepts at once.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    try {
        drive::DriveConfig config;
        config.host = options.host;
        config.port = options.port;
        config.dataDir = options.dataDir;
        config.publicUrl = options.publicUrl;
        config.trustedProxies = options.trustedProxies;
        drive::refuseForeignDataFolder(options.dataDir);
        platform::ensurePrivateDir(options.dataDir);
        // Drives sharing a bucket share the password's hash and the sessions there too.
        config.passwordHash =
            options.store == drive::StoreKind::S3
                ? drive::sharedPasswordHash(s3, password)
                : drive::keptPasswordHash(options.dataDir / drive::PASSWORD_HASH_FILE, password);
        sodium_memzero(password.data(), password.size());
        password.clear();
        if (variablePassword) sodium_memzero(variablePassword->data(), variablePassword->size());
        config.tlsCert = options.tlsCert;
        config.tlsKey = options.tlsKey;
        config.log = logLine;
        std::string objectsIn = options.dataDir.string();
        if (options.store == drive::StoreKind::S3) {
            objectsIn = "bucket " + s3.bucket + " at " + s3.endpoint;
            config.storage = [&s3](const platform::Clock& clock) {
                auto storage = std::make_unique<drive::S3Storage>(s3, clock);
                // Wrong credentials, a missing bucket or one without versions show now, not at
                // the first upload.
                storage->checkBucket();
                return storage;
            };
            config.sessions = [&s3](const platform::Clock& clock, const std::string& hash) {
                return std::make_unique<drive::BucketSessions>(s3, clock, hash);
            };
        }

        drive::DriveServer server(std::move(config));
        server.start();
        // Behind a proxy the port it listens on is worth knowing too, above all one the system
        // picked.
        const std::string port = std::to_string(server.port());
        const bool portShown = server.publicUrl().find(":" + port + "/") != std::string::npos;
        logLine("vezo-drive: serving " + server.publicUrl() + " from " + objectsIn +
                (portShown ? "" : " (listening on port " + port + ")"));

        std::thread waiter([&] {
            int signal = 0;
            sigwait(&stopSignals, &signal);
            server.stop();
        });
        waiter.join();
        logLine("vezo-drive: stopped");
    } catch (const std::exception& error) {
        std::cerr << "vezo-drive: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
