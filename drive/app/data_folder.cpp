#include "drive/app/data_folder.h"

#include "drive/auth/sessions.h"
#include "drive/auth/upload_addresses.h"

#include <fcntl.h>
#include <sys/file.h>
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
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        throw std::runtime_error("Another vezo-drive is using the data folder " + dataDir.string());
    }
}

DataFolderLock::~DataFolderLock() { ::close(fd_); }

void signOutEverywhere(const std::filesystem::path& dataDir) {
    DataFolderLock lock(dataDir);
    forgetSessions(dataDir);
    endUploadAddresses(dataDir);
}

}  // namespace drive
