/*
 * Cuts an object key down to its folder, its stem or a key just below it, without state or calls
 * to the store.
 */
#include "drive/s3/name_listing.h"

#include "drive/store/keys.h"
#include "platform/utf8.h"

namespace drive {

std::string folderOf(std::string_view key) {
    const auto slash = key.rfind('/');
    return slash == std::string_view::npos ? "" : std::string(key.substr(0, slash + 1));
}

std::string stemOf(std::string_view key) {
    const std::string_view name = fileName(key);
    // Searched in the name alone, so a dot in a folder stays: "v1.2/notes" is its own stem.
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) dot = name.size();
    return std::string(key.substr(0, key.size() - name.size() + dot));
}

std::string justBelow(std::string_view key) {
    if (key.empty()) return "";
    // Whole UTF-8 characters only: the store may refuse a broken one.
    return std::string(platform::utf8Prefix(key, key.size() - 1));
}

}  // namespace drive
