#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Base64 with the standard alphabet and padding, as HTTP digest fields carry binary digests.
std::string base64(std::string_view bytes);
// The bytes of such a text; nullopt when it is not one (wrong length, letters or padding).
std::optional<std::string> fromBase64(std::string_view text);

}  // namespace platform
