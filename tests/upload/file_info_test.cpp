#include "upload/file_info.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// These read the system's shared MIME database, which the set-up script installs.
TEST(Mime, ByExtensionWithOctetStreamOtherwise) {
    const struct {
        const char* file;
        const char* type;
    } cases[] = {
        {"/x/report.pdf", "application/pdf"},
        {"/x/SCAN.PDF", "application/pdf"},
        {"/x/photo.png", "image/png"},
        {"/x/notes.txt", "text/plain"},
        {"/x/archive.tar.gz", "application/gzip"},
        {"/x/README", "application/octet-stream"},
        {"/x/data.unknownext", "application/octet-stream"},
        {"/x/trailing.", "application/octet-stream"},
        {"/x/dir.pdf/plain", "application/octet-stream"},
        {"/x/.png", "image/png"},  // the text after the last "." counts, even at the start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(Uploader::mime(c.file), c.type);
    }
}

TEST(Mime, SafeFromManyThreadsAtOnce) {
    // The database is read on first use; the first uses here race to read it.
    std::vector<std::string> types(4);
    std::vector<std::thread> threads;
    for (auto& type : types) threads.emplace_back([&type] { type = Uploader::mime("a.pdf"); });
    for (auto& thread : threads) thread.join();
    for (const auto& type : types) EXPECT_EQ(type, "application/pdf");
}

TEST(Size, BytesOfTheFileOrZero) {
    TempDir temp;
    std::ofstream(temp.path() / "five") << "12345";
    std::ofstream(temp.path() / "empty");
    EXPECT_EQ(Uploader::size(temp.path() / "five"), 5);
    EXPECT_EQ(Uploader::size(temp.path() / "empty"), 0);
    EXPECT_EQ(Uploader::size(temp.path() / "missing"), 0);
    EXPECT_EQ(Uploader::size(temp.path()), 0);
}

}  // namespace
