#pragma once

#include <string>
#include <string_view>

namespace drive {

// The media type to store and serve for what a client declared: the declared one when it is a
// plain "type/subtype" with optional parameters, else "application/octet-stream".
std::string usableContentType(std::string_view declared);

}  // namespace drive
