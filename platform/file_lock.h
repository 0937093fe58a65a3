#pragma once

#include <filesystem>

namespace platform {

// An exclusive advisory lock (flock) on a lock file, made 0600 when missing, held while the
// object lives. Other processes, and other FileLocks of this one, that lock the same file wait
// for it or, with Wait::No, find it taken.
class FileLock {
  public:
    enum class Wait { Yes, No };

    // Throws std::filesystem::filesystem_error when the file cannot be opened or locked; with
    // Wait::No a lock held elsewhere is no error: held() is false.
    FileLock(std::filesystem::path path, Wait wait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Deletes the lock file, still holding the lock: whoever waits on it finds it gone and
    // locks a new one, so no two ever hold the same path.
    void removeFile();

  private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace platform
