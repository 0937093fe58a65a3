#pragma once

#include <string_view>

namespace platform {

// `text` without white space at both ends. White space is what may stand around the parts of an
// HTTP header field (blanks and tabs) and the line end a raw header line still carries as it is
// received ("\r\n"). The result points into `text`.
std::string_view trim(std::string_view text);

// An entity tag without its double quotes ("\"abc\"" is "abc"), as stores keep it; a bare tag,
// as some clients send one back, is returned unchanged. The result points into `etag`.
std::string_view unquotedEtag(std::string_view etag);

}  // namespace platform
