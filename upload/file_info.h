#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Uploader {

// The MIME type to declare for the file, from its name extension (the text after the last "."
// of the last component) in the shared MIME database; "application/octet-stream" when there is
// no extension or the database does not know it. Never empty. Safe from any thread.
std::string mime(const std::filesystem::path& file);

// The file's size in bytes; 0 when it cannot be read. Safe from any thread.
std::int64_t size(const std::filesystem::path& file);

}  // namespace Uploader
