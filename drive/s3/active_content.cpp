/*
 * Sorts media types into those kept as declared and those turned into a download. A type is first
 * cut to its lower-case essence, then looked up among whole names, then among family prefixes;
 * what matches neither is refused, so an unlisted type becomes a download. Nothing is shared
 * between calls.
 */
#include "drive/s3/active_content.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace drive {
namespace {

// Types browsers show as text, media or a document viewer, or hand to the user as a file.
constexpr std::string_view EXACT[] = {
    "text/plain",
    "text/csv",
    "text/tab-separated-values",
    "text/markdown",
    "text/css",
    "text/calendar",
    "text/vcard",
    "application/octet-stream",
    "application/pdf",
    "application/json",
    "application/zip",
    "application/gzip",
    "application/x-gzip",
    "application/x-tar",
    "application/x-bzip2",
    "application/x-xz",
    "application/x-7z-compressed",
    "application/vnd.rar",
    "application/x-rar-compressed",
    "application/zstd",
    "application/epub+zip",
    "application/rtf",
    "application/msword",
    "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint",
    "application/x-iso9660-image",
    "application/vnd.android.package-archive",
    "application/x-apple-diskimage",
    "application/x-debian-package",
    "application/wasm",
};

// Families whose every member is media or an office document; "+xml" members are left out
// below, since browsers render XML.
constexpr std::string_view FAMILIES[] = {
    "image/",
    "audio/",
    "video/",
    "font/",
    "application/vnd.openxmlformats-officedocument.",
    "application/vnd.oasis.opendocument.",
};

// Parameters and outer blanks go: " Text/Plain ; charset=utf-8" gives "text/plain". Without a ';'
// the whole text is taken.
std::string essenceOf(std::string_view contentType) {
    std::string type(contentType.substr(0, contentType.find(';')));
    std::transform(type.begin(), type.end(), type.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.pop_back();
    type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
    return type;
}

}  // namespace

bool servedAsDeclared(std::string_view contentType) {
    const std::string type = essenceOf(contentType);
    if (std::find(std::begin(EXACT), std::end(EXACT), type) != std::end(EXACT)) return true;
    if (type.ends_with("+xml") || type.find_first_of("*,\"\\ ") != std::string::npos) return false;
    return std::any_of(std::begin(FAMILIES), std::end(FAMILIES), [&](std::string_view family) {
        // A bare "image/" names no type and is refused.
        return type.starts_with(family) && type.size() > family.size();
    });
}

// Only the decision uses the essence: a kept type is returned with its case and parameters
// untouched. An empty type becomes a download.
std::string storableContentType(std::string_view declared) {
    return servedAsDeclared(declared) ? std::string(declared) : DOWNLOAD_CONTENT_TYPE;
}

}  // namespace drive
