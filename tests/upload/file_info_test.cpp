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

// A text file is declared with its character set exactly when its bytes are UTF-8; other types
// are never read.
TEST(Mime, TextDeclaresUtf8ByItsBytes) {
    TempDir temp;
    // A 64 KiB block of ASCII, so that the "é" after it is cut by the reader's block end.
    const std::string block(64 * 1024 - 1, 'a');
    const struct {
        const char* name;
        std::string bytes;
        const char* type;
    } cases[] = {
        {"utf8.txt", "caf\xc3\xa9 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d\n", "text/plain; charset=utf-8"},
        {"latin1.txt", "caf\xe9\n", "text/plain"},
        {"empty.txt", "", "text/plain; charset=utf-8"},
        {"bom.csv",
         "\xef\xbb\xbf"
         "a,b\n",
         "text/csv; charset=utf-8"},
        {"across.txt", block + "\xc3\xa9", "text/plain; charset=utf-8"},
        {"cut-at-end.txt", block + "ab\xe2\x82", "text/plain"},
        {"stray.txt", block + "\x80\x80\x80\x80", "text/plain"},
        {"binary.png", "caf\xc3\xa9", "image/png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(temp.path() / c.name, std::ios::binary) << c.bytes;
        EXPECT_EQ(Uploader::mime(temp.path() / c.name), c.type);
    }
    EXPECT_EQ(Uploader::declaredType("text/plain; charset=iso-8859-1", true),
              "text/plain; charset=iso-8859-1");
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
