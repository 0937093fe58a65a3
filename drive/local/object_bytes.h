#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace drive {

// One file of an object's bytes: an object stored whole has one, a multipart object one per part,
// in order.
struct ByteFile {
    std::filesystem::path path;
    std::int64_t size = 0;
};

// The bytes of a stored object, read as one run however many files hold them. The first file
// is opened at once, the others as reading reaches them.
class ObjectBytes {
  public:
    // nullptr when the first file cannot be opened (the object is gone).
    static std::unique_ptr<ObjectBytes> open(std::vector<ByteFile> files);
    ~ObjectBytes();
    ObjectBytes(const ObjectBytes&) = delete;
    ObjectBytes& operator=(const ObjectBytes&) = delete;

    std::int64_t size() const { return size_; }
    // Reads up to `length` bytes from `offset`, never across the end of one file; returns how
    // many, 0 at the end, -1 when a file cannot be read.
    std::int64_t read(std::int64_t offset, char* into, std::size_t length);

  private:
    explicit ObjectBytes(std::vector<ByteFile> files);
    bool openFile(std::size_t index);

    std::vector<ByteFile> files_;
    std::vector<std::int64_t> starts_;  // where each file begins in the object
    std::int64_t size_ = 0;
    std::size_t current_ = 0;
    int fd_ = -1;
};

}  // namespace drive
