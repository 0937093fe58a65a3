#include "upload/file_info.h"

#include "platform/mime_registry.h"
#include "platform/utf8.h"

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace Uploader {
namespace {

std::string typeOfName(const std::filesystem::path& file) {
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

bool isText(const std::string& type) { return type.starts_with("text/"); }

}  // namespace

std::string mime(const std::filesystem::path& file) {
    std::string type = typeOfName(file);
    return declaredType(type, isText(type) && isUtf8File(file));
}

std::string declaredType(const std::string& type, bool utf8) {
    if (!utf8 || !isText(type) || type.find(';') != std::string::npos) return type;
    return type + "; charset=utf-8";
}

bool isUtf8File(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // Read in blocks. A sequence is at most four bytes, so one cut by a block's end starts in
    // its last three: from the last byte there that starts one, the bytes wait for the next.
    std::string pending;
    std::vector<char> block(64 * 1024);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        pending.append(block.data(), static_cast<std::size_t>(in.gcount()));
        std::size_t whole = pending.size();
        for (std::size_t back = 1; back <= 3 && back <= pending.size(); ++back) {
            if (!platform::isUtf8Continuation(pending[pending.size() - back])) {
                whole = pending.size() - back;
                break;
            }
        }
        if (!platform::isValidUtf8(std::string_view(pending).substr(0, whole))) return false;
        pending.erase(0, whole);
    }
    return !in.bad() && platform::isValidUtf8(pending);
}

std::int64_t size(const std::filesystem::path& file) {
    std::error_code ec;
    auto bytes = std::filesystem::file_size(file, ec);
    if (ec) return 0;
    return static_cast<std::int64_t>(bytes);
}

}  // namespace Uploader
