#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Uploader {

// The MIME type to declare for the file, from its name extension (the text after the last "."
// of the last component) in the shared MIME database; "application/octet-stream" when there is
// no extension or the database does not know it. A text type is declared with its character set
// when the file's bytes are UTF-8 (declaredType), so that a link shows the text right; this reads
// a text file once. Never empty. Safe from any thread.
std::string mime(const std::filesystem::path& file);

// A text type ("text/...") without parameters gets "; charset=utf-8" when `utf8`; any other type
// is declared as it is.
std::string declaredType(const std::string& type, bool utf8);

// Whether the file's bytes are well-formed UTF-8 (a byte order mark included); false when it
// cannot be read.
bool isUtf8File(const std::filesystem::path& file);

// The file's size in bytes; 0 when it cannot be read. Safe from any thread.
std::int64_t size(const std::filesystem::path& file);

}  // namespace Uploader
