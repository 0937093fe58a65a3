#pragma once

#include <optional>
#include <string>
#include <string_view>

// Base64url, the encoding of tokens and signatures on the wire. Percent-encoding and
// hexadecimal are platform's (platform/percent_encoding.h, platform/hex.h).
namespace drive {

// Base64url without padding.
std::string base64url(std::string_view bytes);
// nullopt when the text is not base64url without padding.
std::optional<std::string> fromBase64url(std::string_view text);

}  // namespace drive
