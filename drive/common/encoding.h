#pragma once

#include <optional>
#include <string>
#include <string_view>

// Text encodings used on the wire: percent-encoding for addresses, base64url for tokens and
// signatures, hexadecimal for digests.
namespace drive {

// Percent-encodes every byte except the unreserved characters of an address; with keepSlash,
// "/" stays as it is (for a key used as a path).
std::string percentEncode(std::string_view text, bool keepSlash = false);

// Base64url without padding.
std::string base64url(std::string_view bytes);
// nullopt when the text is not base64url without padding.
std::optional<std::string> fromBase64url(std::string_view text);

// Lower-case hexadecimal.
std::string hex(std::string_view bytes);

// Whether the text is well-formed UTF-8.
bool isUtf8(std::string_view text);

}  // namespace drive
