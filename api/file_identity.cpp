/*
 * Reads a file's identity from the system, through a descriptor or a path, with one shared
 * conversion so that the two results can be compared.
 */
#include "api/file_identity.h"

#include <sys/stat.h>

namespace API {
namespace {

std::int64_t nanoseconds(const timespec& time) {
    // Widened before multiplying: 1 s and 5 ns give 1000000005.
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identity(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
            nanoseconds(info.st_ctim)};
}

}  // namespace

std::optional<FileIdentity> identityOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return identity(info);
}

std::optional<FileIdentity> identityOf(const std::filesystem::path& file) {
    struct stat info {};
    // Follows symbolic links, so a link gives its target's identity.
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return identity(info);
}

}  // namespace API
