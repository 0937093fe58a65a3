#pragma once

#include <string>
#include <string_view>

// File names as Linux keeps them are bytes; the drive and JSON take only UTF-8 text.
namespace cli {

bool isValidUtf8(std::string_view text);

// The text with every byte that is not part of a valid UTF-8 sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// The name as it can be shown on a terminal: in double quotes, with quotes, backslashes,
// control characters and invalid bytes written as escapes ("\"", "\\", "\n", "\xFF").
std::string quotedName(std::string_view name);

}  // namespace cli
