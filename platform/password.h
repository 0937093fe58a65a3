#pragma once

#include <string>
#include <string_view>

namespace platform {

// The password as sent, typed or pasted into either program: without white space and line
// breaks at both ends, ASCII and Unicode alike ("secret\u00A0" is "secret"), as pasted text may
// carry either. Bytes that are not well-formed UTF-8 are no white space and are kept.
std::string trimPassword(std::string_view typed);

}  // namespace platform
