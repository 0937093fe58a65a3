#include "shell/pipe_sender.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <string>

namespace shell {
namespace {

// More than a pipe holds (64 KiB on Linux), so the sender has to wait for the reader.
std::string bigText() {
    std::string text;
    for (int i = 0; text.size() < 1'000'000; ++i) text += "https://d/" + std::to_string(i) + "\n";
    return text;
}

TEST(PipeSenderTest, SendsAllWhileTheEventLoopRunsAndClosesTheEnd) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string text = bigText();
    QObject owner;
    PipeSender::start(fds[1], text, &owner);

    std::string received;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got == 0) break;  // the sender closed its end
        if (got > 0) {
            received.append(buffer, std::size_t(got));
        } else {
            ASSERT_EQ(errno, EAGAIN);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        }
    }
    close(fds[0]);
    EXPECT_EQ(received, text);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(owner.children().isEmpty()) << "the sender outlived its work";
}

TEST(PipeSenderTest, AReaderThatGoesAwayEndsTheSend) {
    // As in the program: a closed reader is an error to handle, not a signal that ends it.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    QObject owner;
    PipeSender::start(fds[1], bigText(), &owner);
    ASSERT_EQ(owner.children().size(), 1);  // waiting for room in the pipe
    close(fds[0]);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return owner.children().isEmpty();
    }));
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace shell
