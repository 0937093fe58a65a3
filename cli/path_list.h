#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The paths of a `--files-from` list: one a line, or each ended by a NUL byte. Empty entries are
// passed over; nothing else is changed (blanks, quotes and leading dashes belong to the name).
std::vector<std::string> splitPathList(std::string_view text, bool nullSeparated);

}  // namespace cli
