#pragma once

#include "platform/md5.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Request bodies on their way to disk. A body is written to a temporary file as it arrives
// (never held in memory) and moved into place only once it is complete; a body that is not
// moved, because the client went away or the request was refused, is deleted with its file.
namespace drive {

class TempFiles;

class BodyFile {
  public:
    ~BodyFile();
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;

    // Both throw DriveError: 507 when the disk is full, 500 for other write failures.
    void append(const char* data, std::size_t size);
    // Appends a whole file, copied inside the kernel where it can be. It does not enter md5().
    void appendFile(const std::filesystem::path& file);
    // Writes out what is buffered and makes the bytes durable. Throws DriveError.
    void finish();

    std::int64_t size() const { return size_; }
    // Hexadecimal MD5 of what append() received; once finish() has run.
    const std::string& md5() const { return md5_; }
    // CRC-32C of what append() received so far.
    std::uint32_t crc32c() const { return crc32c_; }

    // Moves the finished file to `target` unless something is already there; false then.
    bool linkTo(const std::filesystem::path& target);
    // Moves the finished file to `target`, replacing what is there.
    void renameTo(const std::filesystem::path& target);

  private:
    friend class TempFiles;

    BodyFile(TempFiles& owner, std::filesystem::path path, int fd);
    void flush();
    void moved();

    TempFiles& owner_;
    std::filesystem::path path_;
    int fd_;
    bool inPlace_ = false;
    std::int64_t size_ = 0;
    std::vector<char> buffer_;
    platform::Md5 digest_;
    std::string md5_;
    std::uint32_t crc32c_ = 0;
};

// The folder of temporary files, and which of them belong to a live body.
class TempFiles {
  public:
    // Creates the folder and removes every file in it: none can be in use before the drive runs.
    explicit TempFiles(std::filesystem::path dir);

    // Throws DriveError when no file can be made.
    std::unique_ptr<BodyFile> create();
    // Removes files that belong to no live body.
    void sweep();

    std::size_t inUse() const;
    // Waits until exactly `count` bodies are live, for at most `seconds`; false when they were
    // not. For tests that need to know a transfer has started or has been cleaned up.
    bool waitUntilInUse(std::size_t count, double seconds) const;

  private:
    friend class BodyFile;
    void released(const std::string& name);

    std::filesystem::path dir_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::set<std::string> live_;
};

}  // namespace drive
