#pragma once

#include <string>
#include <string_view>

namespace platform {

// A file name (bytes, as Linux keeps it) as it can be shown on a terminal or in a message: in
// double quotes, with quotes, backslashes, control characters and bytes that are not
// well-formed UTF-8 written as escapes ("\"", "\\", "\n", "\t", "\xFF").
std::string quotedName(std::string_view name);

}  // namespace platform
