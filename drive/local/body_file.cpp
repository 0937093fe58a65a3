/*
 * Streams bodies into temporary files and gives each its lasting name only on request.
 * TempFiles::create makes a file and records its name in live_; the BodyFile it returns takes
 * bytes through append or appendFile, is closed by finish, and is then placed by linkTo or
 * renameTo. Its destructor deletes a file that was not placed and reports back through released.
 * The mutex guards live_, which sweep consults to tell files in use from leftovers, so the
 * TempFiles must outlive its bodies.
 */
#include "drive/local/body_file.h"

#include "drive/common/drive_error.h"
#include "platform/crc32c.h"
#include "platform/hex.h"
#include "platform/md5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace drive {
namespace {

// Large enough that writing is not a system call per network read, small enough that 64
// transfers at once hold little memory.
constexpr std::size_t BUFFER_BYTES = 256 * 1024;

[[noreturn]] void writeFailed(int error) {
    if (error == ENOSPC || error == EDQUOT) throw DriveError(507, "The drive is out of disk space");
    throw DriveError(500, std::string("Could not store the file: ") + std::strerror(error));
}

// A write may take fewer bytes than offered, so the loop goes on from where the last one stopped;
// one interrupted by a signal is simply repeated.
void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) writeFailed(errno);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

BodyFile::BodyFile(TempFiles& owner, std::filesystem::path path, int fd)
    : owner_(owner), path_(std::move(path)), fd_(fd) {}

BodyFile::~BodyFile() {
    if (fd_ >= 0) ::close(fd_);
    // After a move this name no longer belongs to the body, so only a body still in its temporary
    // place unlinks it.
    if (!inPlace_) ::unlink(path_.c_str());
    owner_.released(path_.filename().string());
}

void BodyFile::append(const char* data, std::size_t size) {
    digest_.add(data, size);
    crc32c_ = platform::crc32c(crc32c_, data, size);
    size_ += static_cast<std::int64_t>(size);
    if (buffer_.capacity() < BUFFER_BYTES) buffer_.reserve(BUFFER_BYTES);
    // What is buffered goes out first, so the bytes keep their order. With 100 KiB buffered, a 200
    // KiB piece causes a flush and is then buffered itself; a 300 KiB piece is written directly
    // after the flush.
    if (buffer_.size() + size > BUFFER_BYTES) flush();
    if (size >= BUFFER_BYTES) {
        writeAll(fd_, data, size);
    } else {
        buffer_.insert(buffer_.end(), data, data + size);
    }
}

void BodyFile::appendFile(const std::filesystem::path& file) {
    // The copy below writes straight to the descriptor, so bytes still in the buffer have to reach
    // the file before it.
    flush();
    int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw DriveError(500, "Could not read a stored part");
    bool inKernel = true;
    std::vector<char> chunk;
    while (true) {
        ssize_t n = -1;
        if (inKernel) {
            n = ::copy_file_range(in, nullptr, fd_, nullptr, 1 << 30, 0);
            // These errors mean that the kernel cannot copy between these two files, not that the
            // disk failed. Null offsets make the copy advance both files' own positions, so the
            // read loop continues exactly where it stopped.
            if (n < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            if (chunk.empty()) chunk.resize(BUFFER_BYTES);
            n = ::read(in, chunk.data(), chunk.size());
            if (n > 0) writeAll(fd_, chunk.data(), static_cast<std::size_t>(n));
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close may change errno.
            int error = errno;
            ::close(in);
            writeFailed(error);
        }
        if (n == 0) break;
        size_ += n;
    }
    ::close(in);
}

void BodyFile::flush() {
    writeAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}

// Call once, after the last append and before linkTo or renameTo, so that the bytes are on disk
// before they get their lasting name. The descriptor is gone afterwards, and fd_ at -1 keeps the
// destructor from closing it again.
void BodyFile::finish() {
    flush();
    buffer_.shrink_to_fit();
    if (::fdatasync(fd_) != 0 || ::close(fd_) != 0) {
        int error = errno;
        fd_ = -1;
        writeFailed(error);
    }
    fd_ = -1;
    md5_ = platform::hex(digest_.finish());
}

bool BodyFile::linkTo(const std::filesystem::path& target) {
    // Unlike rename, link fails when the target exists, so checking and placing are one atomic
    // step and two bodies racing for a name cannot overwrite each other. Like rename, it works
    // only within one file system.
    if (::link(path_.c_str(), target.c_str()) != 0) {
        if (errno == EEXIST) return false;
        writeFailed(errno);
    }
    ::unlink(path_.c_str());
    moved();
    return true;
}

void BodyFile::renameTo(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) writeFailed(errno);
    moved();
}

void BodyFile::moved() { inPlace_ = true; }

TempFiles::TempFiles(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        std::filesystem::remove_all(entry.path());
    }
}

std::unique_ptr<BodyFile> TempFiles::create() {
    std::string pattern = (dir_ / "body-XXXXXX").string();
    // Held from making the file until its name is in live_; otherwise a sweep in between would
    // take the new file for a leftover and delete it.
    std::lock_guard lock(mutex_);
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) writeFailed(errno);
    std::filesystem::path path = pattern;
    live_.insert(path.filename().string());
    try {
        std::unique_ptr<BodyFile> body(new BodyFile(*this, path, fd));
        changed_.notify_all();
        return body;
    } catch (...) {
        // No BodyFile exists to clean up here, so the name, the descriptor and the file are undone
        // by hand.
        live_.erase(path.filename().string());
        ::close(fd);
        ::unlink(path.c_str());
        throw;
    }
}

void TempFiles::sweep() {
    std::lock_guard lock(mutex_);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ignored)) {
        if (!live_.contains(entry.path().filename().string())) {
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

std::size_t TempFiles::inUse() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

bool TempFiles::waitUntilInUse(std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it sleeps, so create and released can change live_; the
    // count is checked again at each wake-up.
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return live_.size() == count; });
}

void TempFiles::released(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        live_.erase(name);
    }
    changed_.notify_all();
}

}  // namespace drive
