/*
 * Guards a drive's data folder: one check refuses a folder controlled by another user, and a lock
 * keeps a second process out. signOutEverywhere takes the same lock, so it cannot run beside a
 * drive that is using the folder.
 */
#include "drive/app/data_folder.h"

#include "drive/auth/sessions.h"
#include "drive/auth/upload_addresses.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace drive {

DataFolderLock::DataFolderLock(const std::filesystem::path& dataDir) {
    std::filesystem::path file = dataDir / "lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        throw std::filesystem::filesystem_error("cannot open", file,
                                                std::error_code(errno, std::generic_category()));
    }
    // Fails at once instead of waiting for the other holder. The descriptor is closed by hand
    // because a destructor does not run when its constructor throws.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        throw std::runtime_error("Another vezo-drive is using the data folder " + dataDir.string());
    }
}

// Closing the descriptor releases the lock. The file itself stays, so its presence does not mean
// the folder is in use.
DataFolderLock::~DataFolderLock() { ::close(fd_); }

void refuseForeignDataFolder(const std::filesystem::path& dataDir) {
    struct stat info {};
    // lstat looks at the link itself, not its target. A path that does not exist passes, so that
    // it can be created.
    if (::lstat(dataDir.c_str(), &info) != 0) return;
    // A link made by root stays (systemd's state folders of a service with a dynamic user are
    // such links); one made by anybody else could lead anywhere.
    if (S_ISLNK(info.st_mode) && info.st_uid != 0 && info.st_uid != ::geteuid()) {
        throw std::runtime_error("The data folder " + dataDir.string() +
                                 " is a symbolic link made by another user; give the folder's "
                                 "own path with --data");
    }
    // stat follows the link, so even a link made by root must lead to a folder owned by the
    // effective user.
    if (::stat(dataDir.c_str(), &info) == 0 && info.st_uid != ::geteuid()) {
        throw std::runtime_error("The data folder " + dataDir.string() +
                                 " belongs to another user; give one of your own with --data");
    }
}

void signOutEverywhere(const std::filesystem::path& dataDir) {
    DataFolderLock lock(dataDir);
    forgetSessions(dataDir);
    endUploadAddresses(dataDir);
}

}  // namespace drive
