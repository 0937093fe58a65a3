/*
 * Decides by a file lock which process is the running instance, and carries later requests to it
 * over a local socket. claim() checks the folder, takes the lock and then listens; a process that
 * finds the lock taken calls handOver(), which sends one encoded message and disconnects. In the
 * holder, accept() waits for that disconnection, decodes the bytes and calls onHandOver. The lock
 * lasts as long as lockFd_ stays open, so release() gives up both lock and socket.
 */
#include "shell/single_instance.h"

#include "platform/xdg.h"

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace shell {
namespace {

const QByteArray FORMAT = QByteArrayLiteral("nubela-vezo-handover-1");
// Cannot be mistaken for a path, since decoding takes only fields that start with a slash as
// paths.
const QByteArray PAD = QByteArrayLiteral("pad");
constexpr const char* LOCK_NAME = "instance.lock";
constexpr const char* SOCKET_NAME = "instance.socket";

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(error));
}

// A folder under a directory everyone can write to could have been made by someone else to
// catch our socket: it must be a real folder of ours, closed to others.
void ensureOwnPrivateFolder(const std::filesystem::path& folder) {
    try {
        platform::ensurePrivateDir(folder);
    } catch (const std::filesystem::filesystem_error& e) {
        fail("Cannot prepare", folder, e.code().value());
    }
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test below.
    if (::lstat(folder.c_str(), &info) != 0) fail("Cannot inspect", folder, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
        throw std::runtime_error("The folder " + folder.string() +
                                 " is not a private folder of this user");
    }
}

}  // namespace

QByteArray encodeHandOver(const HandOver& handOver) {
    QByteArray bytes = FORMAT;
    bytes.append('\0');
    for (const std::string& path : handOver.paths) {
        bytes.append(path.data(), qsizetype(path.size()));
        bytes.append('\0');
    }
    if (handOver.showPad) {
        bytes.append(PAD);
        bytes.append('\0');
    }
    return bytes;
}

std::optional<HandOver> decodeHandOver(const QByteArray& bytes) {
    if (!bytes.endsWith('\0')) return std::nullopt;
    // The last NUL is cut off first, or split would add an empty field that is refused below. The
    // tag, "/a" and "pad", each with its NUL, give three fields: one path and showPad set. The tag
    // alone gives an empty hand-over.
    QList<QByteArray> fields = bytes.chopped(1).split('\0');
    if (fields.isEmpty() || fields.takeFirst() != FORMAT) return std::nullopt;
    HandOver handOver;
    for (const QByteArray& field : fields) {
        if (field.startsWith('/')) {
            handOver.paths.push_back(field.toStdString());
        } else if (field == PAD) {
            handOver.showPad = true;
        } else {
            return std::nullopt;
        }
    }
    return handOver;
}

std::filesystem::path instanceFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative value is passed over just like an unset one.
    if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / platform::APP_FOLDER;
    return std::filesystem::temp_directory_path() /
           (std::string(platform::APP_FOLDER) + "-" + std::to_string(::getuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    // The server closes before the lock goes: closing removes the socket file, and without the
    // lock that path could already belong to a new instance.
    server_.close();
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

SingleInstance::Role SingleInstance::claim() {
    ensureOwnPrivateFolder(folder_);
    const auto lockPath = folder_ / LOCK_NAME;
    // O_CLOEXEC keeps the descriptor out of programs started from here, which would otherwise hold
    // the lock on after this process ends.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fail("Cannot open", lockPath, errno);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return Role::Secondary;
        fail("Cannot lock", lockPath, error);
    }
    lockFd_ = fd;
    // Holding the lock, any socket file left behind belongs to an instance that has ended.
    const QString socketPath = QString::fromStdString((folder_ / SOCKET_NAME).string());
    QLocalServer::removeServer(socketPath);
    if (!server_.listen(socketPath)) {
        throw std::runtime_error("Cannot listen on " + socketPath.toStdString() + ": " +
                                 server_.errorString().toStdString());
    }
    return Role::Primary;
}

bool SingleInstance::handOver(const HandOver& handOver, int timeoutMs) {
    const QString socketPath = QString::fromStdString((folder_ / SOCKET_NAME).string());
    // One deadline covers connecting, writing and disconnecting together, so each wait gets only
    // what the earlier ones left.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The holder of the lock may not be listening yet: it has just started too.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime()))) break;
        if (deadline.hasExpired()) return false;
        // A missing socket fails at once, so the pause keeps the loop from spinning: with 5000 ms
        // there are at most about 100 tries.
        QThread::msleep(50);
    }
    socket.write(encodeHandOver(handOver));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
    }
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(int(deadline.remainingTime()));
    }
    // Reports that the bytes were written, not that the receiver could decode them.
    return true;
}

void SingleInstance::accept() {
    // The sender closes its end once everything is written; the socket keeps what it read
    // until then, so the whole hand-over is read at once on disconnection.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            const auto handOver = decodeHandOver(socket->readAll());
            // Deleted later because this runs inside the socket's own signal. Bytes that do not
            // decode are dropped without a reply.
            socket->deleteLater();
            if (handOver && onHandOver) onHandOver(*handOver);
        });
    }
}

}  // namespace shell
