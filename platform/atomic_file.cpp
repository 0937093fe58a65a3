/*
 * Replaces whole files through a temporary one, and adds to existing files with a flush after each
 * append. Both ways write through writeAll and report errors through fail, which reads errno, so
 * nothing may overwrite errno between the failed call and fail. A replacement goes in a fixed
 * order: mode, content, flush, rename, folder flush.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(errno, std::generic_category()));
}

// Writes every byte, retrying interrupted and short writes.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    for (std::size_t written = 0; written < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write", path);
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode) {
    writeFileAtomically(
        path, [bytes](const WritePiece& write) { write(bytes); }, mode);
}

void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const WritePiece&)>& produce,
                         std::filesystem::perms mode) {
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // mkstemp overwrites the six X's in place, so `temp` holds the real name afterwards.
    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) fail("cannot create a temporary file", path);
    auto cleanUp = [&] {
        ::close(fd);
        ::unlink(temp.c_str());
    };
    // Set before any content is written, and on the open file, so the umask does not alter the
    // requested mode.
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        cleanUp();
        fail("cannot set the mode of", temp);
    }
    try {
        // The writer refers to this call's descriptor and `temp`, so `produce` must not keep it
        // for later use.
        produce([fd, &temp](std::string_view bytes) { writeAll(fd, bytes, temp); });
    } catch (...) {
        cleanUp();
        throw;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        // unlink may change errno, so the code of the failed call is put back for fail to report.
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot flush", temp);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot replace", path);
    }
    // The rename changes the folder's entry, which flushing the file itself does not cover. A bare
    // name such as "a.txt" has an empty parent path, so the current folder is flushed.
    syncDirectory(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

void syncDirectory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", dir);
    if (::fsync(fd) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        fail("cannot flush", dir);
    }
    ::close(fd);
}

AppendFile::AppendFile(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) fail("cannot open", path);
}

AppendFile::~AppendFile() { ::close(fd_); }

void AppendFile::append(std::string_view bytes) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) fail("cannot read the state of", path_);
    // A link count of zero means that no name leads to the open file any more. fstat succeeded and
    // left no error code, so ENOENT is set by hand for fail.
    if (status.st_nlink == 0) {
        errno = ENOENT;
        fail("cannot write", path_);
    }
    writeAll(fd_, bytes, path_);
    // Data only: the size that grew is part of it, and the name is the one already on disk.
    if (::fdatasync(fd_) != 0) fail("cannot flush", path_);
}

}  // namespace platform
