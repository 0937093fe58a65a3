// Uploads one large file through API::putMultipart to a local server that reads and discards
// what it receives, and reports the throughput and this process's peak resident memory; then
// sends the same bytes, cut into the same parts, with the curl program (6 transfers at once) to
// the same server, and reports the ratio of the two.
//
//   multipart_bench [size in MiB, default 1024] [scratch folder, default $TMPDIR or /tmp]
//
// The server runs in a child process so that its memory does not count, and the parent makes the
// file before it starts any thread.

#include "api/multipart.h"
#include "api/session.h"
#include "main/settings.h"

#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t MIB = 1'048'576;

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "multipart_bench: %s\n", why.c_str());
    std::exit(1);
}

void makeFile(const std::filesystem::path& path, std::int64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(MIB, '\0');
    for (std::int64_t written = 0; written < size; written += MIB) {
        for (std::size_t i = 0; i < block.size(); i += 4096)
            block[i] = static_cast<char>(written / MIB + i);
        out.write(block.data(), std::min<std::int64_t>(MIB, size - written));
    }
    if (!out) die("cannot write " + path.string());
}

// The child: a drive that opens multipart uploads and a store that counts and drops part bodies.
[[noreturn]] void serve(int portPipe) {
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_tcp_nodelay(true);
    std::string origin;
    server.Post("/api/multipart/start",
                [&origin](const httplib::Request& req, httplib::Response& res) {
                    auto body = nlohmann::json::parse(req.body);
                    nlohmann::json urls = nlohmann::json::array();
                    for (std::int64_t n = 1; n <= body["parts"].get<std::int64_t>(); ++n) {
                        urls.push_back(origin + "/parts/" + std::to_string(n));
                    }
                    nlohmann::json answer{{"key", "bench"}, {"uploadId", "1"}, {"urls", urls}};
                    res.set_content(answer.dump(), "application/json");
                });
    for (const char* path : {"/api/multipart/complete", "/api/multipart/abort"}) {
        server.Post(path, [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
    }
    server.Put(R"(/parts/\d+)", [](const httplib::Request&, httplib::Response& res,
                                   const httplib::ContentReader& read) {
        std::size_t received = 0;
        read([&received](const char*, std::size_t length) {
            received += length;
            return true;
        });
        // Built by appending: GCC 12 at -O3 warns wrongly about the same text made with "+".
        std::string etag = "\"";
        etag.append(std::to_string(received)).append("\"");
        res.set_header("ETag", etag);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    origin = "http://127.0.0.1:" + std::to_string(port);
    if (::write(portPipe, &port, sizeof port) != sizeof port) std::_Exit(1);
    ::close(portPipe);
    server.listen_after_bind();
    std::_Exit(0);
}

double seconds(std::chrono::steady_clock::duration span) {
    return std::chrono::duration<double>(span).count();
}

// Runs curl with every part as its own PUT, at most 6 at once; returns the wall time.
double curlUpload(const std::filesystem::path& file, std::int64_t size, std::int64_t partSize,
                  const std::filesystem::path& scratch, const std::string& origin) {
    std::filesystem::path parts = scratch / "parts";
    std::filesystem::create_directories(parts);
    std::ifstream in(file, std::ios::binary);
    std::string buffer(static_cast<std::size_t>(partSize), '\0');
    std::ofstream config(scratch / "curl.conf");
    for (std::int64_t n = 1, offset = 0; offset < size; ++n, offset += partSize) {
        auto length = std::min(partSize, size - offset);
        in.read(buffer.data(), length);
        auto part = parts / std::to_string(n);
        std::ofstream(part, std::ios::binary).write(buffer.data(), length);
        config << "upload-file = \"" << part.string() << "\"\n"
               << "url = \"" << origin << "/parts/" << n << "\"\n"
               << "output = \"/dev/null\"\n";
    }
    config.close();
    std::string conf = (scratch / "curl.conf").string();
    std::vector<std::string> args = {
        "curl",           "--silent", "--show-error", "--fail", "--no-progress-meter", "--parallel",
        "--parallel-max", "6",        "--config",     conf};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        die("cannot run curl");
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    auto took = seconds(std::chrono::steady_clock::now() - start);
    std::filesystem::remove_all(parts);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) die("curl failed");
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t sizeMiB = argc > 1 ? std::atoll(argv[1]) : 1024;
    const char* tmp = std::getenv("TMPDIR");
    std::filesystem::path scratchBase = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
    if (sizeMiB < 1) die("the size is a number of MiB");
    std::int64_t size = sizeMiB * MIB;

    std::string pattern = (scratchBase / "vezo-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) die("cannot make a scratch folder in " + scratchBase.string());
    std::filesystem::path scratch = pattern;
    std::filesystem::path file = scratch / "big.bin";
    makeFile(file, size);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) die("pipe");
    pid_t server = ::fork();
    if (server < 0) die("fork");
    if (server == 0) {
        ::close(pipeFds[0]);
        serve(pipeFds[1]);
    }
    ::close(pipeFds[1]);
    int port = 0;
    if (::read(pipeFds[0], &port, sizeof port) != sizeof port || port <= 0) die("server failed");
    std::string origin = "http://127.0.0.1:" + std::to_string(port);

    fixSettings((origin + "/").c_str());
    API::SessionOptions memoryOnly;  // no cookie jar: the bench must not touch the user's
    API::Session session(memoryOnly);
    API::SessionScope scope(session);

    PartPlan plan = planParts(size);
    auto upload = [&file] {
        auto start = std::chrono::steady_clock::now();
        API::putMultipart(file, "bench/", "big.bin", "application/octet-stream");
        return seconds(std::chrono::steady_clock::now() - start);
    };
    // Each side runs once to warm the page cache and the server, then once measured, in turns.
    upload();
    double ours = upload();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;

    curlUpload(file, size, plan.partSize, scratch, origin);
    double theirs = curlUpload(file, size, plan.partSize, scratch, origin);

    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    std::filesystem::remove_all(scratch);

    double mib = static_cast<double>(size) / MIB;
    std::printf("file                 %lld MiB in %lld parts of %lld MiB, %lld at once\n",
                static_cast<long long>(sizeMiB), static_cast<long long>(plan.partCount),
                static_cast<long long>(plan.partSize / MIB),
                static_cast<long long>(std::min(plan.partCount, PART_PARALLEL)));
    std::printf("putMultipart         %.2f s  %.1f MiB/s\n", ours, mib / ours);
    std::printf("peak resident memory %.1f MiB\n", peakMiB);
    std::printf("curl, 6 in parallel  %.2f s  %.1f MiB/s\n", theirs, mib / theirs);
    std::printf("ratio (ours / curl)  %.2f\n", theirs / ours);
    return 0;
}
