#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file beside `path` with the given mode, flushes it to disk and
// renames it into place, so a reader sees either the old content or the new, never a half-written
// file; the folder is flushed too, so the new content survives a power loss once this returns.
// Throws std::filesystem::filesystem_error on failure; the old file is then left as it was.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// The same for bytes made piece by piece, so that a large file is never held whole: `produce` is
// handed a function that writes each piece, and may throw to leave the old file as it was.
using WritePiece = std::function<void(std::string_view)>;
void writeFileAtomically(const std::filesystem::path& path,
                         const std::function<void(const WritePiece&)>& produce,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// Flushes a folder's entries to disk, so that files linked, renamed or removed in it stay so
// after a power loss. Throws std::filesystem::filesystem_error.
void syncDirectory(const std::filesystem::path& dir);

// A file that is only ever added to, such as a log: each append() is on disk when it returns,
// and a kill in the middle of one leaves the bytes before it as they were. The file must exist
// (written whole first, for instance by writeFileAtomically). One owner of the descriptor.
class AppendFile {
  public:
    // Throws std::filesystem::filesystem_error when the file cannot be opened.
    explicit AppendFile(const std::filesystem::path& path);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Adds the bytes at the end and flushes them to disk. Throws std::filesystem::filesystem_error;
    // part of the bytes may then be there. A file removed or replaced since it was opened is not
    // written to (its bytes would go nowhere): that throws too.
    void append(std::string_view bytes);

  private:
    const std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace platform
