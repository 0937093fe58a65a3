#include "drive/s3/name_listing.h"

#include "drive/store/keys.h"

namespace drive {

std::string folderOf(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? "" : std::string(key.substr(0, slash + 1));
}

std::string stemOf(std::string_view key) {
    const std::string_view name = fileName(key);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return std::string(key.substr(0, key.size() - name.size() + dot));
}

std::string justBelow(std::string_view key) {
    std::size_t cut = key.size();
    if (cut == 0) return "";
    --cut;
    // Whole UTF-8 characters only: the store may refuse a broken one.
    while (cut > 0 && (static_cast<unsigned char>(key[cut]) & 0xC0) == 0x80) --cut;
    return std::string(key.substr(0, cut));
}

}  // namespace drive
