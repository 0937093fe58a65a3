#pragma once

#include <string>
#include <string_view>

// What the store's own address may serve. Its links are served by the store, on its origin,
// with the type an object was stored with; a type that a browser renders as a page, or sniffs
// (unknown/unknown, */*, types it does not know), would run there. So only types on a list of
// those that never run are kept as declared, and every other one becomes a download.
namespace drive {

inline constexpr const char* DOWNLOAD_CONTENT_TYPE = "application/octet-stream";

// Whether an object of this media type (parameters allowed) may be served as it is.
bool servedAsDeclared(std::string_view contentType);

// The media type to store an object with: the declared one when it may be served as it is,
// else DOWNLOAD_CONTENT_TYPE.
std::string storableContentType(std::string_view declared);

}  // namespace drive
