/*
 * Checks the login entry in two layers: the string helpers that turn a program path into an Exec
 * value, and the Autostart object that writes, reads and deletes the file holding it. The table
 * test is pure string work, while the other two run in a temporary folder of their own. The long
 * test is one sequence on a single file, so its steps can't be reordered: each starts from the
 * state the one before it left on disk.
 */
#include "shell/autostart.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace shell {
namespace {

// Two escapings stack here, and their order matters. The single backslash in /opt/back\slash
// becomes two when the argument is quoted, then four when the result is escaped as an entry value.
// A percent sign is doubled but does not by itself call for quotes.
TEST(AutostartTest, QuotesTheProgramForTheExecLine) {
    const struct {
        std::string argument;
        std::string quoted;   // before the entry's own escaping
        std::string written;  // as the line stands in the file
    } cases[] = {
        {"/usr/bin/nubela-vezo", "/usr/bin/nubela-vezo", "/usr/bin/nubela-vezo"},
        {"/opt/My Apps/nubela-vezo", "\"/opt/My Apps/nubela-vezo\"",
         "\"/opt/My Apps/nubela-vezo\""},
        {"/opt/100%/vezo", "/opt/100%%/vezo", "/opt/100%%/vezo"},
        {"/opt/a\"b$c`d/vezo", "\"/opt/a\\\"b\\$c\\`d/vezo\"",
         "\"/opt/a\\\\\"b\\\\$c\\\\`d/vezo\""},
        {"/opt/back\\slash/vezo", "\"/opt/back\\\\slash/vezo\"", "\"/opt/back\\\\\\\\slash/vezo\""},
        {"/opt/it's/vezo", "\"/opt/it's/vezo\"", "\"/opt/it's/vezo\""},
        {"/opt/new\nline", "\"/opt/new\nline\"", "\"/opt/new\\nline\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(execQuote(c.argument), c.quoted) << c.argument;
        EXPECT_EQ(escapeEntryValue(execQuote(c.argument)), c.written) << c.argument;
    }
}

std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AutostartTest, WritesReadsAndDeletesTheEntry) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Neither "config dir" nor "autostart" exists yet, so enable() has to create both parent
    // folders before it can write.
    const std::filesystem::path file = std::filesystem::path(home.path().toStdString()) /
                                       "config dir/autostart/nubela-vezo.desktop";
    const Autostart autostart(file);
    EXPECT_FALSE(autostart.enabled());

    EXPECT_EQ(autostart.enable("/opt/My Apps/nubela-vezo"), std::nullopt);
    EXPECT_TRUE(autostart.enabled());
    const std::string entry = read(file);
    // The newlines on both sides of the search text make it match a whole line, not a part of a
    // longer one.
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/nubela-vezo\"\n"), std::string::npos) << entry;
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n"));

    const QString validate = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validate.isEmpty()) {
        QProcess check;
        check.start(validate, {QString::fromStdString(file.string())});
        ASSERT_TRUE(check.waitForFinished());
        EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
    }

    // The drive address goes along, so a start at login reaches the same drive.
    EXPECT_EQ(autostart.enable("/usr/bin/nubela-vezo", "https://drive.example/a b?x=1&y=%"),
              std::nullopt);
    // The assignment is quoted as one argument because of its space, its percent sign is doubled,
    // and the plain program path after it stays unquoted.
    EXPECT_NE(read(file).find("\nExec=env \"DRIVE_URL=https://drive.example/a b?x=1&y=%%\" "
                              "/usr/bin/nubela-vezo\n"),
              std::string::npos)
        << read(file);

    // Switched off by the session's settings, without being deleted.
    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    // The temporary stream closed at the end of its statement, so the added line is on disk before
    // enabled() reads the file.
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(autostart.enable("/usr/bin/nubela-vezo"), std::nullopt);
    EXPECT_TRUE(autostart.enabled());

    EXPECT_EQ(autostart.disable(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(autostart.enabled());
    EXPECT_EQ(autostart.disable(), std::nullopt) << "nothing to delete is no failure";
}

TEST(AutostartTest, ReportsTheSystemsTextWhenTheEntryCannotBeWritten) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A regular file takes the name of the parent folder, so the entry can't be created whatever
    // the user's permissions are.
    const std::filesystem::path blocker = home.path().toStdString() + "/autostart";
    std::ofstream(blocker) << "a file where the folder should be";
    const Autostart autostart(blocker / "nubela-vezo.desktop");
    const auto failure = autostart.enable("/usr/bin/nubela-vezo");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_FALSE(autostart.enabled());
}

}  // namespace
}  // namespace shell
