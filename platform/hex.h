#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Lower-case hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);
// The bytes of a text of hexadecimal digit pairs, either case; nullopt for any other text.
std::optional<std::string> fromHex(std::string_view text);

}  // namespace platform
