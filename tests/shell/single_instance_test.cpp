/*
 * Covers the way a later start reaches the running one: arguments are parsed into a HandOver,
 * which is encoded to bytes and sent to the process that claimed the folder first. Parsing and
 * encoding are checked with tables inside the test process. Claiming and delivery use child
 * processes, which can be killed and can have working folders of their own. A child must report
 * itself as primary before the next one is started, or the two would race for the folder.
 */
#include "shell/single_instance.h"
#include "shell/command_line.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace shell {
namespace {

// A path containing a newline has to survive the round trip, and so does a request that carries
// nothing.
TEST(HandOverTest, EncodesAndDecodes) {
    const HandOver cases[] = {
        {},
        {{"/home/u/a b.txt", "/home/u/dir", "/home/u/new\nline"}, false},
        {{"/x"}, true},
        {{}, true},
    };
    for (const HandOver& handOver : cases) {
        EXPECT_EQ(decodeHandOver(encodeHandOver(handOver)), handOver);
    }
    // The lengths are given because a QByteArray made from a plain literal would end at the first
    // zero byte. In the last row, 22 characters of header, its zero and the 14 characters of the
    // path make 37, which leaves the path without a terminator. The other rows fail on an empty
    // input, a foreign header and items that are not absolute paths.
    const QByteArray refused[] = {
        "",
        QByteArray("other-format\0", 13),
        QByteArray("nubela-vezo-handover-1\0relative/path\0", 37),
        QByteArray("nubela-vezo-handover-1\0what\0", 28),
        QByteArray("nubela-vezo-handover-1\0/no/terminator", 37),
    };
    for (const QByteArray& bytes : refused) {
        EXPECT_EQ(decodeHandOver(bytes), std::nullopt) << bytes.toStdString();
    }
}

// Relative names are joined to the given folder without being tidied, so ../up becomes
// /work/here/../up. A file address is decoded to a path, but one that names a host is an error.
TEST(CommandLineTest, MakesPathsAbsoluteAndReadsTheOptions) {
    const struct {
        QStringList arguments;
        HandOver request;
        bool help;
        bool error;
    } cases[] = {
        {{"nubela-vezo"}, {}, false, false},
        {{"nubela-vezo", "--drop-pad"}, {{}, true}, false, false},
        {{"nubela-vezo", "a.txt", "/abs/b c", "../up"},
         {{"/work/here/a.txt", "/abs/b c", "/work/here/../up"}, false},
         false,
         false},
        {{"nubela-vezo", "file:///tmp/x%20y.pdf", "--drop-pad"},
         {{"/tmp/x y.pdf"}, true},
         false,
         false},
        {{"nubela-vezo", "--help"}, {}, true, false},
        {{"nubela-vezo", "--bogus"}, {}, false, true},
        {{"nubela-vezo", "file://host/share/x"}, {}, false, true},
    };
    for (const auto& c : cases) {
        const CommandLine line = parseCommandLine(c.arguments, "/work/here");
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        EXPECT_EQ(line.error.isEmpty(), !c.error) << line.error.toStdString();
        // After an error the request and the help flag carry no promise, so they are not compared.
        if (c.error) continue;
        EXPECT_EQ(line.request, c.request);
        EXPECT_EQ(line.help, c.help);
    }
}

// Real processes of the helper, each a start of the program (its arguments after the name).
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(runtime.isValid());
        // The folder is only named here, not created: the first process that claims it has to make
        // it.
        folder = runtime.path() + "/nubela-vezo";
    }

    void start(QProcess& process, const QStringList& arguments, const QString& cwd = {}) {
        process.setProgram(INSTANCE_HELPER);
        // The helper takes its first argument as the instance folder and parses the rest as the
        // program's own, so the folder must lead.
        process.setArguments(QStringList{folder} + arguments);
        if (!cwd.isEmpty()) process.setWorkingDirectory(cwd);
        process.start();
        ASSERT_TRUE(process.waitForStarted());
    }

    // The next line the process prints, or empty once it ends.
    static std::string line(QProcess& process) {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(30000)) return {};
        }
        return process.readLine().trimmed().toStdString();
    }

    // The helper prints this word only after its claim succeeded, so when this returns a later
    // start will find the folder taken.
    void startPrimary(QProcess& process) {
        start(process, {});
        ASSERT_EQ(line(process), "primary");
    }

    QTemporaryDir runtime;
    QString folder;
};

TEST_F(SingleInstanceTest, LaterStartHandsItsFilesToTheRunningOneAsAbsolutePaths) {
    QProcess first;
    startPrimary(first);
    struct stat info {};
    ASSERT_EQ(::stat(folder.toLocal8Bit().constData(), &info), 0);
    // The folder is open to its owner alone, with no access for the group or for others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    QTemporaryDir cwd;
    QProcess second;
    start(second, {"a b.txt", "--drop-pad", "/abs/c"}, cwd.path());
    ASSERT_TRUE(second.waitForFinished(30000));
    // Status 3 is the helper's sign that the hand-over was delivered, while 1 would mean it
    // failed.
    EXPECT_EQ(second.exitCode(), 3) << "did not hand over";

    EXPECT_EQ(line(first), "pad 1");
    // The name is resolved in the second process's working folder, which the first one does not
    // share, so it must be absolute before it is sent.
    EXPECT_EQ(line(first), "path " + cwd.path().toStdString() + "/a b.txt");
    EXPECT_EQ(line(first), "path /abs/c");
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(SingleInstanceTest, SocketLeftByACrashIsRecovered) {
    QProcess crashed;
    startPrimary(crashed);
    // A killed process gets no chance to clean up, so its socket file stays behind as after a real
    // crash.
    crashed.kill();
    ASSERT_TRUE(crashed.waitForFinished(30000));
    ASSERT_TRUE(QFile::exists(folder + "/instance.socket")) << "no stale socket to recover from";

    QProcess next;
    startPrimary(next);
    // Becoming primary is not enough: a further start shows that the new process really listens on
    // the replaced socket.
    QProcess later;
    start(later, {"/d/1.jpg"});
    ASSERT_TRUE(later.waitForFinished(30000));
    EXPECT_EQ(later.exitCode(), 3);
    EXPECT_EQ(line(next), "pad 0");
    EXPECT_EQ(line(next), "path /d/1.jpg");
    ASSERT_TRUE(next.waitForFinished(30000));
}

TEST_F(SingleInstanceTest, RefusesAFolderSomeoneElseOwns) {
    ASSERT_TRUE(QDir().mkpath(folder));
    // Giving a folder away needs special rights, so under an ordinary account the test is skipped,
    // not failed.
    if (::chown(folder.toLocal8Bit().constData(), 65534, 65534) != 0) {
        GTEST_SKIP() << "cannot hand the folder to another user here";
    }
    SingleInstance instance(folder.toStdString());
    EXPECT_THROW(instance.claim(), std::runtime_error);
}

}  // namespace
}  // namespace shell
