/*
 * Takes an flock on a named file and holds it through the open descriptor fd_. The constructor
 * opens the file, locks it, then checks that the path still names the locked file, and starts over
 * when it does not. fd_ stays -1 unless all three steps succeed, and the destructor and
 * removeFile() go by that value.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(error, std::generic_category()));
}

// Whether fd is still the file at path: a lock taken on a file deleted meanwhile guards nothing.
bool stillThere(int fd, const std::filesystem::path& path) {
    struct stat open {};
    struct stat named {};
    // Device and inode together identify a file, so a new file under the same name compares
    // unequal.
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace

FileLock::FileLock(std::filesystem::path path, Wait wait) : path_(std::move(path)) {
    for (;;) {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) fail("cannot open the lock file", path_, errno);
        int locked;
        // A signal can interrupt the wait, which is then taken up again.
        do {
            locked = ::flock(fd, LOCK_EX | (wait == Wait::No ? LOCK_NB : 0));
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            // Saved first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return;
            fail("cannot lock", path_, error);
        }
        if (stillThere(fd, path_)) {
            fd_ = fd;
            return;
        }
        ::close(fd);
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

void FileLock::removeFile() {
    if (fd_ < 0) return;
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

}  // namespace platform
