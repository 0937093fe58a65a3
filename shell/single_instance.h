#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// What a later start of the program hands to the one already running.
struct HandOver {
    // Absolute paths of the files and folders to upload, in the order given.
    std::vector<std::string> paths;
    // Whether the drop pad was asked for.
    bool showPad = false;

    bool operator==(const HandOver&) const = default;
};

// The bytes sent over the socket: a tag naming the format, then one field per path and an
// optional pad request, each field ended by a NUL (which no path can hold).
QByteArray encodeHandOver(const HandOver& handOver);
// The hand-over in the bytes, or nothing when they are not one (another format, a relative
// path, a field it does not know).
std::optional<HandOver> decodeHandOver(const QByteArray& bytes);

// The folder for the instance lock and socket: $XDG_RUNTIME_DIR/nubela-vezo, or a folder of
// the user's own under the system's temporary folder when the variable is unset.
std::filesystem::path instanceFolder();

// Keeps the program to one running instance per user. The first start takes a lock that the
// system releases when the process ends however it ends, so a socket left by a crash is known
// to be stale and replaced; later starts find the lock taken and hand over to the holder.
// The lock and the socket live in a folder only the user can enter.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role { Primary, Secondary };

    explicit SingleInstance(std::filesystem::path folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and listens (Primary), or finds another instance holding it (Secondary).
    // Throws std::runtime_error with a readable message when the folder, the lock or the
    // socket cannot be set up.
    Role claim();

    // Secondary only: sends the hand-over to the running instance, waiting at most timeoutMs
    // for it to listen and take the bytes. True when they were delivered.
    bool handOver(const HandOver& handOver, int timeoutMs = 5000);

    // Primary only: stops listening and lets go of the lock at once, so that a start made while
    // this process is still ending becomes the running instance instead of handing over to it.
    void release();

    // Primary only: called on the main thread with each hand-over received.
    std::function<void(const HandOver&)> onHandOver;

  private:
    void accept();

    std::filesystem::path folder_;
    int lockFd_ = -1;
    QLocalServer server_;
};

}  // namespace shell
