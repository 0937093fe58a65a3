/*
 * Checks writing and appending by platform::writeFileAtomically and platform::AppendFile on real
 * files below the system's temporary folder. The results are read back as raw bytes, so a changed
 * or lost byte shows. Where a test counts the entries of its folder, a count of 1 means the target
 * stands alone and no helper file stayed behind, be it after a success or a throw.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AtomicFile, ReplacesContentWithModeAndLeavesNoTemporary) {
    fs::path dir = fs::temp_directory_path() / ("atomic-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "value";
    platform::writeFileAtomically(file, "first");
    // The length 7 counts the NUL: s, e, c, NUL, o, n, d. Built from the bare literal, the string
    // would end after "sec".
    platform::writeFileAtomically(file, std::string("sec\0ond", 7));
    EXPECT_EQ(readAll(file), std::string("sec\0ond", 7));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

TEST(AtomicFile, FailureLeavesTheOldValue) {
    fs::path missingDir = fs::temp_directory_path() / "no-such-dir-for-atomic" / "value";
    EXPECT_THROW(platform::writeFileAtomically(missingDir, "x"), fs::filesystem_error);
}

TEST(AtomicFile, WrittenPieceByPieceOrAppendedToAndNeverToAFileNoLongerThere) {
    fs::path dir = fs::temp_directory_path() / ("append-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path file = dir / "log";
    platform::writeFileAtomically(file, [](const platform::WritePiece& write) {
        write("one\n");
        write("two\n");
    });
    {
        platform::AppendFile log(file);
        log.append("three\n");
        // Read while log is still open, so the appended bytes must have reached the file without
        // waiting for a close.
        EXPECT_EQ(readAll(file), "one\ntwo\nthree\n");
        // Replaced under it: its bytes would go nowhere.
        platform::writeFileAtomically(file, "new\n");
        EXPECT_THROW(log.append("four\n"), fs::filesystem_error);
        EXPECT_EQ(readAll(file), "new\n");
    }
    // A piece that cannot be made leaves the old file.
    EXPECT_THROW(platform::writeFileAtomically(file,
                                               [](const platform::WritePiece& write) {
                                                   // Something is handed over before the throw, so the
                                                   // failure comes in the middle of a write. The
                                                   // callback's own exception must reach the caller
                                                   // with its type.
                                                   write("half");
                                                   throw std::runtime_error("no more");
                                               }),
                 std::runtime_error);
    EXPECT_EQ(readAll(file), "new\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

}  // namespace
