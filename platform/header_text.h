#pragma once

#include <string_view>

namespace platform {

// `text` without white space at both ends. White space is what may stand around the parts of an
// HTTP header field or of a line of a desktop entry (blanks and tabs), and the line end a raw line
// may still carry as it is read ("\r\n"). The result points into `text`.
std::string_view trim(std::string_view text);

// An entity tag without its double quotes ("\"abc\"" is "abc"), as stores keep it; a bare tag,
// as some clients send one back, is returned unchanged. The result points into `etag`.
std::string_view unquotedEtag(std::string_view etag);

}  // namespace platform
