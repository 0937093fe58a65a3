// A drop far larger than one request may carry, through `vezo upload` against the drive program:
// signed and linked in batches the drive accepts, every file stored, one link per file.
#include "api/request.h"
#include "tests/cli/vezo_process.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr const char* PASSWORD = "many files";
constexpr std::size_t FILES = 20000;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The drive flushes every object to disk before it answers, which for 20,000 files takes
// minutes on a disk: the test works in memory where the system has a folder there.
std::optional<std::string> memoryFolder() {
    if (fs::is_directory("/dev/shm")) return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp ? std::optional<std::string>(tmp) : std::nullopt;
}

TEST(LargeDrop, TwentyThousandFilesGoUpWholeWithALinkEach) {
    const ScopedEnv inMemory("TMPDIR", memoryFolder());
    TempDir dir;
    const fs::path files = dir.path() / "files";
    fs::create_directories(files);
    for (std::size_t i = 0; i < FILES; ++i) std::ofstream(files / ("f" + std::to_string(i))) << 'x';

    ChildProcess drive(
        {VEZO_DRIVE, "--data", (dir.path() / "drive").string(), "--listen", "127.0.0.1:0"},
        {{"VEZO_DRIVE_PASSWORD", PASSWORD}});
    ASSERT_TRUE(drive.waitForOutput("\n", 60)) << drive.output();
    const std::string started = drive.output();
    const auto at = started.find("http://");
    ASSERT_NE(at, std::string::npos) << started;
    const std::string base = started.substr(at, started.find(' ', at) - at);

    VezoProcess::Setup setup;
    setup.env = {{"DRIVE_URL", base},
                 {"HOME", dir.path().string()},
                 {"XDG_DATA_HOME", (dir.path() / "data").string()},
                 {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                 {"XDG_STATE_HOME", (dir.path() / "state").string()}};
    setup.args = {"login", "--password-stdin"};
    setup.input = std::string(PASSWORD) + "\n";
    ASSERT_EQ(VezoProcess::run(setup).status, 0);

    setup.args = {"upload", files.string()};
    setup.input.clear();
    const VezoProcess::Finished upload = VezoProcess::run(setup);
    ASSERT_EQ(upload.status, 0) << upload.err;
    std::istringstream out(upload.out);
    std::size_t links = 0;
    for (std::string line; std::getline(out, line);) links += line.starts_with(base);
    EXPECT_EQ(links, FILES);

    // The drive logs each request just after answering it: the last link batch ended the run.
    const std::string log = drive.output();
    const std::size_t batches = FILES / API::BATCH_MAX;
    EXPECT_EQ(occurrences(log, " POST /api/upload-urls 200 "), batches);
    EXPECT_EQ(occurrences(log, " POST /api/links 200 "), batches);
    EXPECT_EQ(occurrences(log, " GET /api/link "), 0u);
}

}  // namespace
