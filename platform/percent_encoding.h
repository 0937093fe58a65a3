#pragma once

#include <string>
#include <string_view>

namespace platform {

// What percentEncode does with "/": encode it (a query name or value, one path segment), or keep
// it (a key used as a path of several segments).
enum class Slashes { Encode, Keep };

// Percent-encodes every byte except the unreserved characters (A-Z a-z 0-9 "-._~"), as "%XX"
// in upper case. This is also the encoding an S3 request signature expects.
std::string percentEncode(std::string_view text, Slashes slashes = Slashes::Encode);

}  // namespace platform
