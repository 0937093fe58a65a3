#include "upload/file_info.h"

#include "platform/mime_registry.h"

#include <system_error>

namespace Uploader {

std::string mime(const std::filesystem::path& file) {
    // Taken from the name's text rather than path::extension(), which gives nothing for ".name".
    std::string name = file.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        if (auto type = platform::mimeRegistry().typeForExtension(name.substr(dot + 1))) {
            return *type;
        }
    }
    return "application/octet-stream";
}

std::int64_t size(const std::filesystem::path& file) {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(file, ec);
    if (ec) return 0;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace Uploader
