#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <string>

namespace shell {

// Writes a text into the write end of a pipe without ever blocking the event loop: what the
// pipe does not take at once is written when the reader has made room. Owns the descriptor and
// closes it when all is written or the reader has gone, then deletes itself. The program must
// ignore SIGPIPE: a reader that closes its end early must not end the process.
class PipeSender : public QObject {
    Q_OBJECT

  public:
    // Starts sending; `parent` owns the sender until it is done.
    static void start(int fd, std::string text, QObject* parent);

  private:
    PipeSender(int fd, std::string text, QObject* parent);
    ~PipeSender() override;
    void writeMore();

    int fd_;
    std::string text_;
    std::size_t sent_ = 0;
    QSocketNotifier writable_;
};

}  // namespace shell
