#pragma once

#include <string>
#include <string_view>

namespace API {

// `text` from the drive made safe to print or show: terminal escape sequences (CSI and OSC, in
// their 7-bit and 8-bit forms) removed whole, line breaks and tabs turned into spaces, and every
// other control character (C0, DEL, C1) and every text-direction control (U+202E and its kin)
// dropped. Everything else, non-ASCII text included, is kept.
std::string shownText(std::string_view text);

}  // namespace API
