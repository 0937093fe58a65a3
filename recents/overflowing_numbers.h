#pragma once

#include <string>
#include <string_view>

// The JSON text with every number too large for a double written as null: a JSON reader refuses
// the whole text for one such number, while the value it stands in stays one bad value. Strings
// are left as they are; a text that is not JSON stays not JSON. One pass, no recursion.
std::string overflowingNumbersAsNull(std::string_view text);
