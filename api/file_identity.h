#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace API {

// What tells one state of a file from another: writing to it moves its modification and change
// times (the change time cannot be set back), replacing it gives another inode. Taken before a
// file's first byte is read and compared after each stretch of it, it tells bytes read from one
// state of the file from bytes spliced from two.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

// The identity of an open file, or of the file at a path; none when it cannot be had.
std::optional<FileIdentity> identityOf(int fd);
std::optional<FileIdentity> identityOf(const std::filesystem::path& file);

}  // namespace API
