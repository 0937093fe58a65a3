/*
 * Checks how an extension gets its type and where the type files are looked for. The first test
 * writes small globs2 files into temporary data folders, hands these folders to a registry in
 * order of importance and asks for one extension after another. The second sets the environment
 * and compares the folders that dataDirs() makes of it.
 */
#include "platform/mime_registry.h"

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

void writeGlobs(const fs::path& dataDir, const std::string& text) {
    fs::create_directories(dataDir / "mime");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a registry reads it.
    std::ofstream(dataDir / "mime" / "globs2") << text;
}

TEST(MimeRegistry, ChoosesByWeightCaseAndReadingOrder) {
    TempDir temp;
    writeGlobs(temp.path() / "user",
               "# user globs come first\n"
               "50:text/x-user:*.same\n");
    // The lines are weight, type, pattern and an optional cs flag. The two malformed ones near the
    // end must be skipped without losing the line after them, whose carriage return must not
    // become part of the extension.
    writeGlobs(temp.path() / "system",
               "80:text/html:*.html\n"
               "40:text/x-light:*.heavy\n"
               "50:text/x-system:*.same\n"
               "50:text/x-c++src:*.C:cs\n"
               "50:text/x-csrc:*.c:cs\n"
               "50:text/x-csrc:*.c\n"
               "50:application/x-only-exact:*.Zz:cs\n"
               "50:application/x-compressed-tar:*.tar.gz\n"
               "50:application/gzip:*.gz\n"
               "60:application/x-sharedlib:*.so.[0-9]*\n"
               "50:text/x-makefile:makefile\n"
               "90:text/x-heavy:*.heavy\n"
               "not a line\n"
               "x:text/bad-weight:*.bad\n"
               "50:text/x-crlf:*.crlf\r\n");
    // The middle folder does not exist, and that must not stop the reading of the next one.
    platform::MimeRegistry registry(
        {temp.path() / "user", temp.path() / "missing", temp.path() / "system"});

    const struct {
        const char* extension;
        std::optional<std::string> type;
    } cases[] = {
        {"html", "text/html"},
        {"HTML", "text/html"},      // globs not marked cs match in any case
        {"heavy", "text/x-heavy"},  // the heavier glob, though read later
        {"same", "text/x-user"},    // equal weight: the more important folder, read first
        {"C", "text/x-c++src"},     // case-sensitive match first
        {"c", "text/x-csrc"},
        {"zz", std::nullopt},  // a cs glob is not matched in another case
        {"Zz", "application/x-only-exact"},
        {"gz", "application/gzip"},  // not taken by "*.tar.gz"
        {"so", std::nullopt},        // patterns other than "*.ext" are left out
        {"crlf", "text/x-crlf"},
        {"bad", std::nullopt},
        {"unknown", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(registry.typeForExtension(c.extension), c.type);
    }
}

TEST(MimeRegistry, DataDirsFollowTheBaseDirectoryRules) {
    ScopedEnv home("HOME", "/home/u");
    {
        ScopedEnv dataHome("XDG_DATA_HOME", "/d/home");
        ScopedEnv dataDirs("XDG_DATA_DIRS", "/d/one:relative::/d/two");
        // Of the four entries in XDG_DATA_DIRS, the relative one and the empty one are dropped;
        // the user's own folder comes first.
        EXPECT_EQ(platform::dataDirs(), (std::vector<fs::path>{"/d/home", "/d/one", "/d/two"}));
    }
    // Without XDG_DATA_HOME the user's folder is built from HOME, which is why HOME was fixed at
    // the top.
    ScopedEnv dataHome("XDG_DATA_HOME", std::nullopt);
    ScopedEnv dataDirs("XDG_DATA_DIRS", "");
    EXPECT_EQ(platform::dataDirs(),
              (std::vector<fs::path>{"/home/u/.local/share", "/usr/local/share", "/usr/share"}));
}

}  // namespace
