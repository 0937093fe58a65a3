// Benchmarks of vezo-drive over loopback.
//
//   drive_bench throughput [SCRATCH_DIR]
//       8 × 64 MiB PUTs at once into the drive (in this process), beside the same PUTs into a
//       server that discards the bodies: what storing costs over receiving.
//   drive_bench memory VEZO_DRIVE [SCRATCH_DIR]
//       The vezo-drive program as a child process takes multipart uploads of 128 MiB and 1 GiB
//       (8 MiB parts, 6 at once); its resident memory is sampled throughout. It must not grow
//       with the object's size.
//   drive_bench hostile VEZO_DRIVE [SCRATCH_DIR]
//       The vezo-drive program as a child process gets a 400 MiB body on a path it does not route
//       (its resident memory is sampled), then 300 connections that send a header line every
//       2 s while another client asks for /api/me five times.
#include "drive/app/drive_server.h"
#include "drive/auth/password.h"
#include "tests/support/raw_connection.h"

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn takes the environment as an argument,
// and handing it this one gives the child the same variables as this process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MiB = 1024 * 1024;
constexpr const char* PASSWORD = "bench password";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Fills the buffer from a 32-bit xorshift generator, one step per byte, keeping the low byte. The
// same seed gives the same bytes on every run.
std::string pattern(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    // The state must not be zero, since xorshift would then yield zeros forever. Setting the low
    // bit ensures that, at the price that seeds 6 and 7 give the same bytes.
    std::uint32_t x = seed | 1;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// The path and query of an address on the server at `port`.
std::string pathOf(const std::string& url) {
    std::size_t slash = url.find('/', url.find("://") + 3);
    return url.substr(slash);
}

// The exception is caught in main, which prints it and exits with 1. Call this on the main thread
// only: an exception that leaves a std::thread ends the whole process.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

httplib::Headers signIn(httplib::Client& client) {
    auto answer =
        client.Post("/api/login", json{{"password", PASSWORD}}.dump(), "application/json");
    require(answer && answer->status == 200, "sign-in failed");
    std::string cookie = answer->get_header_value("Set-Cookie");
    // Keeps just the name=value pair, as attributes such as "; Path=/" are not sent back. Without
    // a semicolon find gives npos and the whole text is kept. The caller passes these headers
    // along with each later API request.
    return {{"Cookie", cookie.substr(0, cookie.find(';'))}};
}

json postJson(httplib::Client& client, const httplib::Headers& session, const char* path,
              const json& body) {
    auto answer = client.Post(path, session, body.dump(), "application/json");
    // The answer is tested before its body is read, because a request that got no response has
    // none to quote.
    require(answer && answer->status == 200,
            std::string(path) + " failed: " + (answer ? answer->body : "no answer"));
    return json::parse(answer->body);
}

// PUTs each body to its path on 127.0.0.1:port, `parallel` at a time, each worker on a
// connection of its own. Returns the seconds it took and the answers' ETags in path order.
double putAll(int port, const std::vector<std::string>& paths, const std::string& contentType,
              const std::vector<const std::string*>& bodies, std::size_t parallel,
              std::vector<std::string>* etags = nullptr) {
    // Hands out the indexes: each fetch-and-increment gives a path to exactly one worker, so a
    // quick worker simply takes more of them.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // Sized before the threads start, so that each worker writes to a slot of its own and the
    // vector never reallocates under them. No lock is needed for that reason.
    if (etags) etags->assign(paths.size(), "");
    auto start = Clock::now();
    std::vector<std::thread> workers;
    // Never more threads than paths: 16 parts at 6 in parallel start 6 workers, while 2 paths
    // would start only 2.
    for (std::size_t w = 0; w < std::min(parallel, paths.size()); ++w) {
        workers.emplace_back([&] {
            httplib::Client client("127.0.0.1", port);
            client.set_write_timeout(120);
            client.set_read_timeout(120);
            for (std::size_t i = next++; i < paths.size(); i = next++) {
                httplib::Headers headers;
                if (!contentType.empty()) headers.emplace("Content-Type", contentType);
                auto answer =
                    client.Put(paths[i].c_str(), headers, bodies[i]->data(), bodies[i]->size(), "");
                // Only a flag is set here, since throwing inside the worker would end the process.
                // The remaining paths are still sent, and the failure is raised after the join.
                if (!answer || answer->status != 200) failed = true;
                if (answer && etags) (*etags)[i] = answer->get_header_value("ETag");
            }
        });
    }
    for (auto& worker : workers) worker.join();
    // Must stay after the joins: destroying a joinable std::thread while an exception unwinds
    // calls std::terminate.
    require(!failed, "a PUT failed");
    return secondsSince(start);
}

// Takes a copy, so the caller's order is kept. With three rounds of 2.0, 1.5 and 1.8 s it picks
// index 1 of the sorted values, 1.8. An even count gives the upper of the two middle values; an
// empty vector is not allowed.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int throughput(const fs::path& scratch) {
    constexpr std::size_t FILES = 8;
    constexpr std::size_t SIZE = 64 * MiB;
    constexpr int ROUNDS = 3;
    const std::string body = pattern(SIZE, 7);
    // Eight pointers to one buffer, so the client holds 64 MiB rather than 512 MiB. The workers
    // only read it.
    std::vector<const std::string*> bodies(FILES, &body);
    const double total = static_cast<double>(FILES * SIZE) / MiB;

    drive::DriveConfig config;
    config.dataDir = scratch / "drive";
    // Sign-in happens outside the timed spans, so the cost of the hash does not enter the results.
    config.passwordHash = drive::hashPassword(PASSWORD, drive::HashCost::Minimal);
    drive::DriveServer drive(std::move(config));
    drive.start();
    httplib::Client api("127.0.0.1", drive.port());
    httplib::Headers session = signIn(api);

    httplib::Server discard;
    discard.new_task_queue = [] { return new httplib::ThreadPool(64); };
    discard.set_tcp_nodelay(true);
    discard.Put("/(.*)", [](const httplib::Request&, httplib::Response& res,
                            const httplib::ContentReader& reader) {
        // Returning true asks for the next piece, so the body is read to its end before the answer
        // goes out.
        reader([](const char*, std::size_t) { return true; });
        res.set_header("ETag", "\"0\"");
    });
    // Binding comes before the thread starts, because the port the system picked is needed on this
    // thread.
    int discardPort = discard.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { discard.listen_after_bind(); });

    std::vector<double> driveSeconds, discardSeconds;
    for (int round = 0; round < ROUNDS; ++round) {
        json files = json::array();
        for (std::size_t i = 0; i < FILES; ++i) {
            files.push_back({{"name", "bench/" + std::to_string(i) + ".bin"},
                             {"contentType", "application/octet-stream"}});
        }
        // Signing is not timed either: putAll starts its own clock once the paths are ready.
        json signedFiles = postJson(api, session, "/api/upload-urls",
                                    {{"prefix", "Vezo/"}, {"files", files}})["files"];
        std::vector<std::string> paths;
        for (const json& file : signedFiles) paths.push_back(pathOf(file["url"]));
        driveSeconds.push_back(
            putAll(drive.port(), paths, "application/octet-stream", bodies, FILES));
        // The discarding server routes every path, so it can take the drive's signed paths
        // unchanged. Running both in each round lets a slow spell of the machine touch both
        // figures.
        discardSeconds.push_back(
            putAll(discardPort, paths, "application/octet-stream", bodies, FILES));
    }
    // Stopping makes listen_after_bind return, without which the join would wait forever.
    discard.stop();
    serving.join();
    drive.stop();

    // The total is 512 MiB, so a median of 2 s gives 256 MiB/s. If the discarding server needs 1
    // s, its rate is 512 and the ratio printed below is 0.50.
    double driveRate = total / median(driveSeconds);
    double discardRate = total / median(discardSeconds);
    std::printf("8 x 64 MiB PUTs at once over loopback, median of %d rounds\n", ROUNDS);
    std::printf("  into vezo-drive (stored, fsynced):  %8.1f MiB/s\n", driveRate);
    std::printf("  into a server discarding bodies:    %8.1f MiB/s\n", discardRate);
    std::printf("  drive / discard:                    %8.2f\n", driveRate / discardRate);
    return 0;
}

// The drive as a child process, with its log read for its address.
class DriveProcess {
  public:
    // Starts the program on port 0, so the system picks a free port, and returns only once that
    // port has been read from the child's log.
    DriveProcess(const std::string& binary, const fs::path& dataDir, const fs::path& passwordFile) {
        int fds[2];
        require(::pipe(fds) == 0, "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard error becomes the write end of the pipe, which is where readLog
        // looks for the address.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string data = dataDir.string();
        std::string password = passwordFile.string();
        // The array must end in a null pointer, and the strings it points into must live until
        // posix_spawn has returned.
        std::vector<char*> argv = {const_cast<char*>(binary.c_str()),
                                   const_cast<char*>("--listen"),
                                   const_cast<char*>("127.0.0.1:0"),
                                   const_cast<char*>("--data"),
                                   data.data(),
                                   const_cast<char*>("--password-file"),
                                   password.data(),
                                   nullptr};
        require(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ) == 0,
                "cannot start " + binary);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The write end was closed here first: as long as this process held it, read would never
        // report end of file and the reader thread could not finish.
        log_ = fds[0];
        reader_ = std::thread([this] { readLog(); });
        std::unique_lock lock(mutex_);
        // Waking on ended_ too keeps a child that exits before listening from blocking this wait
        // forever.
        ready_.wait(lock, [&] { return port_ != 0 || ended_; });
        require(port_ != 0, "vezo-drive did not start");
    }
    // The order matters. The child's exit closes the last write end of the pipe, which lets the
    // reader see end of file and be joined, and only then is the descriptor it reads from closed.
    // Waiting for the child also reaps it.
    ~DriveProcess() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reader_.join();
        ::close(log_);
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }

  private:
    // Runs on the reader thread until the child's log ends. It goes on reading after the port is
    // found, because a full pipe would block the child's next log write.
    void readLog() {
        std::string pending;
        char buffer[4096];
        for (ssize_t n; (n = ::read(log_, buffer, sizeof buffer)) > 0;) {
            // A read may stop anywhere in a line, so the pieces are joined before the search.
            pending.append(buffer, static_cast<std::size_t>(n));
            std::size_t at = pending.find("serving http://127.0.0.1:");
            // The marker is 25 characters long, so the port starts at at + 25. Requiring the slash
            // behind it avoids taking half a number: after "41" nothing happens, after "41235/"
            // the port is 41235. Reading port_ without the lock is fine here, as only this thread
            // writes it.
            if (port_ == 0 && at != std::string::npos &&
                pending.find('/', at + 25) != std::string::npos) {
                std::lock_guard lock(mutex_);
                port_ = std::stoi(pending.substr(at + 25));
                ready_.notify_all();
            }
            // Keeps memory bounded over a long run: beyond 64 KiB only the last 1024 bytes stay.
            if (pending.size() > 65536) pending.erase(0, pending.size() - 1024);
        }
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
    }

    pid_t pid_ = 0;
    int log_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable ready_;
    int port_ = 0;
    bool ended_ = false;
};

// Kibibytes from a line of /proc/PID/status such as "VmRSS:   1234 kB".
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 is a prefix test, and the colon makes it match the whole field name.
        // stol skips the blanks and stops before " kB", so the example above gives 1234.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    // Also the result when the process is gone and its status file cannot be opened.
    return 0;
}

// Gives each object size a drive process and data directory of its own, so the peak of the first
// run cannot show up in the second.
int memory(const std::string& binary, const fs::path& scratch) {
    constexpr std::size_t PART = 8 * MiB;
    constexpr std::size_t PARALLEL_PARTS = 6;
    const std::string part = pattern(PART, 11);
    fs::path passwordFile = scratch / "password";
    // The temporary stream closes at the end of this statement, so the password is in the file
    // before the child starts.
    std::ofstream(passwordFile) << PASSWORD;

    std::printf("Multipart uploads into vezo-drive (8 MiB parts, %zu at once)\n", PARALLEL_PARTS);
    std::printf("  %8s  %14s  %14s  %14s  %10s  %10s\n", "object", "RSS at start", "peak RSS",
                "peak overall", "MiB/s", "complete");
    int run = 0;
    for (std::size_t size : {128 * MiB, 1024 * MiB}) {
        DriveProcess drive(binary, scratch / ("drive-" + std::to_string(run++)), passwordFile);
        httplib::Client api("127.0.0.1", drive.port());
        // Signing in checks the password at its full cost (64 MiB for a moment); the upload's own
        // peak is sampled after it.
        httplib::Headers session = signIn(api);
        long before = statusKiB(drive.pid(), "VmRSS");

        // Both sizes are whole multiples of the part size: 128 MiB makes 16 parts and 1 GiB makes
        // 128.
        std::size_t parts = size / PART;
        json upload = postJson(api, session, "/api/multipart/start",
                               {{"prefix", "Vezo/"},
                                {"name", "big.bin"},
                                {"parts", parts},
                                {"contentType", "application/octet-stream"}});
        std::vector<std::string> paths;
        for (const json& url : upload["urls"]) paths.push_back(pathOf(url));
        // Every part sends the same 8 MiB buffer, so the client does not need memory for the whole
        // object.
        std::vector<const std::string*> bodies(parts, &part);

        std::atomic<bool> sampling{true};
        std::atomic<long> peak{before};
        std::thread sampler([&] {
            while (sampling) {
                // The load and the store are separate steps, which loses nothing because only this
                // thread writes peak. A spike shorter than the 10 ms pause can be missed.
                peak = std::max(peak.load(), statusKiB(drive.pid(), "VmRSS"));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        auto start = Clock::now();
        std::vector<std::string> etags;
        putAll(drive.port(), paths, "", bodies, PARALLEL_PARTS, &etags);
        json list = json::array();
        for (std::size_t i = 0; i < parts; ++i) {
            // Part numbers start at 1 while the ETags sit in path order from 0, so etags[0]
            // belongs to part 1.
            list.push_back({{"partNumber", i + 1}, {"etag", etags[i]}});
        }
        auto completing = Clock::now();
        postJson(api, session, "/api/multipart/complete",
                 {{"key", upload["key"]}, {"uploadId", upload["uploadId"]}, {"parts", list}});
        double completeSeconds = secondsSince(completing);
        double seconds = secondsSince(start);
        // The sampler must be joined before peak is printed and before the drive it watches goes
        // away at the end of the loop body.
        sampling = false;
        sampler.join();
        // VmHWM is the kernel's own high-water mark for the life of the process, so unlike the
        // sampled peak it includes the sign-in. It has to be read while the child still runs.
        // Dividing KiB by 1024 gives MiB.
        std::printf("  %5zu MiB  %10.1f MiB  %10.1f MiB  %10.1f MiB  %10.1f  %8.3f s\n", size / MiB,
                    before / 1024.0, peak / 1024.0, statusKiB(drive.pid(), "VmHWM") / 1024.0,
                    static_cast<double>(size) / MiB / seconds, completeSeconds);
    }
    return 0;
}

int hostile(const std::string& binary, const fs::path& scratch) {
    fs::path passwordFile = scratch / "password";
    std::ofstream(passwordFile) << PASSWORD;
    DriveProcess drive(binary, scratch / "drive", passwordFile);

    constexpr std::size_t FLOOD = 400 * MiB;
    long before = statusKiB(drive.pid(), "VmRSS");
    long peak = before;
    std::size_t sent = 0;
    {
        RawConnection flood(drive.port());
        require(flood.connected(), "connect");
        // Announces the full 400 MiB up front, then sends the body piece by piece below.
        flood.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(FLOOD) +
                   "\r\n\r\n");
        const std::string chunk(MiB, 'x');
        // Ends after 400 MiB or at the first failed send. Since main ignores SIGPIPE, writing to a
        // closed connection comes back as an error instead of killing the benchmark.
        while (sent < FLOOD && flood.send(chunk)) {
            sent += chunk.size();
            // Samples once per 16 MiB, that is at most 25 times, which keeps the reads of /proc
            // few.
            if (sent % (16 * MiB) == 0) peak = std::max(peak, statusKiB(drive.pid(), "VmRSS"));
        }
        // Catches the last stretch too, while the connection is still open.
        peak = std::max(peak, statusKiB(drive.pid(), "VmRSS"));
    }
    std::printf(
        "400 MiB body to POST /: %zu MiB taken before the drive closed; RSS %.1f MiB "
        "before, peak %.1f MiB\n",
        sent / MiB, before / 1024.0, peak / 1024.0);

    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 300; ++i) {
        // Each from an address of its own, as one address may hold only so many connections.
        std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        slow.push_back(std::make_unique<RawConnection>(drive.port(), from.c_str()));
        // The blank line that would end the headers is left out, so the request stays incomplete.
        slow.back()->send("GET /api/me HTTP/1.1\r\nHost: x\r\n");
    }
    std::atomic<bool> trickling{true};
    std::thread trickler([&] {
        for (int line = 0; trickling; ++line) {
            for (auto& connection : slow)
                connection->send("X-Line-" + std::to_string(line) + ": 1\r\n");
            // Twenty naps of 100 ms make up the 2 s, and checking the flag between them lets the
            // thread stop within about 100 ms.
            for (int i = 0; i < 20 && trickling; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    std::printf("GET /api/me while 300 connections send a header line every 2 s:");
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A new client for each attempt has to get a connection of its own accepted, which is part
        // of the time measured.
        httplib::Client client("127.0.0.1", drive.port());
        client.set_read_timeout(8);
        client.set_connection_timeout(8);
        auto start = Clock::now();
        auto answer = client.Get("/api/me");
        if (answer && answer->status == 200) {
            std::printf(" %.1f ms", secondsSince(start) * 1000);
        } else {
            // No answer, or one other than 200, is a result to print here and does not end the
            // run.
            std::printf(" none in %.1f s", secondsSince(start));
        }
        std::fflush(stdout);
    }
    std::printf("\n");
    // The thread uses the slow connections, so it must be joined before they are destroyed on
    // return.
    trickling = false;
    trickler.join();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string mode = args.empty() ? "" : args[0];
    bool withProgram = mode == "memory" || mode == "hostile";
    // Index of the optional directory: "throughput DIR" has it at 1, "memory PROGRAM DIR" at 2.
    std::size_t scratchArg = withProgram ? 2 : 1;
    if ((mode != "throughput" && !withProgram) || (withProgram && args.size() < 2)) {
        std::cerr << "Usage: drive_bench throughput [SCRATCH_DIR]\n"
                     "       drive_bench memory VEZO_DRIVE [SCRATCH_DIR]\n"
                     "       drive_bench hostile VEZO_DRIVE [SCRATCH_DIR]\n";
        return 2;
    }
    fs::path base =
        args.size() > scratchArg ? fs::path(args[scratchArg]) : fs::temp_directory_path();
    // The process id keeps runs apart, and the clean-up at the end removes this subdirectory, not
    // the directory the user named.
    fs::path scratch = base / ("drive-bench-" + std::to_string(::getpid()));
    fs::create_directories(scratch);
    ::signal(SIGPIPE, SIG_IGN);
    // Stays 1 when a benchmark throws; a completed one returns 0, and wrong usage has already
    // returned 2.
    int status = 1;
    try {
        status = mode == "throughput" ? throughput(scratch)
                 : mode == "memory"   ? memory(args[1], scratch)
                                      : hostile(args[1], scratch);
    } catch (const std::exception& error) {
        std::cerr << "drive_bench: " << error.what() << "\n";
    }
    // Comes after the benchmark has returned or thrown, when its drive has been stopped and no
    // longer writes into the directory.
    fs::remove_all(scratch);
    return status;
}
