#pragma once

#include <filesystem>

namespace drive {

// An exclusive lock on a data folder, held while the object lives: two drives on one folder
// would each clean away the other's uploads in progress and overwrite its sessions.
class DataFolderLock {
  public:
    // Throws std::runtime_error when another process holds the folder, std::filesystem::
    // filesystem_error when the lock file cannot be made.
    explicit DataFolderLock(const std::filesystem::path& dataDir);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

  private:
    int fd_ = -1;
};

// Throws std::runtime_error, with a message for the user, when the data folder exists but is a
// symbolic link made by another user (not root), or belongs to another user: its files could
// then be read or swapped by someone else.
void refuseForeignDataFolder(const std::filesystem::path& dataDir);

// Ends every session kept in the data folder and every upload address its drive signed, holding
// the folder meanwhile. Throws std::runtime_error when another drive uses the folder (its
// sessions live in its memory) or the sessions cannot be rewritten.
void signOutEverywhere(const std::filesystem::path& dataDir);

}  // namespace drive
