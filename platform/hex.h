#pragma once

#include <string>
#include <string_view>

namespace platform {

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);

}  // namespace platform
