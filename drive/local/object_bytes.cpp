/*
 * Presents one or more files as a single run of bytes, holding one descriptor open at a time. The
 * constructor works out where each file starts, and read uses those positions to choose a file and
 * has openFile switch to it. Reads change the shared descriptor without a lock, so calls on one
 * object must not overlap.
 */
#include "drive/local/object_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace drive {

ObjectBytes::ObjectBytes(std::vector<ByteFile> files) : files_(std::move(files)) {
    for (const ByteFile& file : files_) {
        // Sizes 5, 3 and 4 give starts 0, 5 and 8 and a total of 12.
        starts_.push_back(size_);
        size_ += file.size;
    }
}

ObjectBytes::~ObjectBytes() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ObjectBytes> ObjectBytes::open(std::vector<ByteFile> files) {
    if (files.empty()) return nullptr;
    std::unique_ptr<ObjectBytes> bytes(new ObjectBytes(std::move(files)));
    if (!bytes->openFile(0)) return nullptr;
    return bytes;
}

bool ObjectBytes::openFile(std::size_t index) {
    if (fd_ >= 0 && current_ == index) return true;
    // The new file is opened before the old one is closed, so a failure leaves the current file
    // usable.
    int fd = ::open(files_[index].path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    current_ = index;
    return true;
}

std::int64_t ObjectBytes::read(std::int64_t offset, char* into, std::size_t length) {
    if (offset < 0) return -1;
    if (offset >= size_ || length == 0) return 0;
    // Finds the last file starting at or before the offset. With starts 0, 5 and 8, offset 6 falls
    // in the second file at position 1, leaving at most 2 bytes to read there. Empty files are
    // passed over, since the next one has the same start.
    auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
    std::size_t index = static_cast<std::size_t>(after - starts_.begin()) - 1;
    if (!openFile(index)) return -1;
    std::int64_t within = offset - starts_[index];
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(files_[index].size - within, static_cast<std::int64_t>(length)));
    while (true) {
        ssize_t n = ::pread(fd_, into, wanted, static_cast<off_t>(within));
        if (n < 0 && errno == EINTR) continue;
        // At least one byte was due here, so reading none means the file is shorter than its
        // recorded size and counts as a failure, not as the end.
        return n <= 0 ? -1 : n;
    }
}

}  // namespace drive
