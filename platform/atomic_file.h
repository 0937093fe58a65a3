#pragma once

#include <filesystem>
#include <string_view>

namespace platform {

// Writes the bytes to a temporary file beside `path` with the given mode, flushes it to disk and
// renames it into place, so a reader sees either the old content or the new, never a half-written
// file; the folder is flushed too, so the new content survives a power loss once this returns.
// Throws std::filesystem::filesystem_error on failure; the old file is then left as it was.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                       std::filesystem::perms::owner_write);

// Flushes a folder's entries to disk, so that files linked, renamed or removed in it stay so
// after a power loss. Throws std::filesystem::filesystem_error.
void syncDirectory(const std::filesystem::path& dir);

}  // namespace platform
