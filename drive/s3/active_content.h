#pragma once

#include <string_view>

namespace drive {

// What links to active content are served as: shown as text, never rendered by a browser.
inline constexpr const char* DEFUSED_CONTENT_TYPE = "text/plain; charset=utf-8";

// Whether a browser would run or render an object of this media type as a page or a script on
// the origin that serves it: HTML, XHTML, SVG, XML (which may carry XSLT) and JavaScript. An
// unknown or empty type counts as active, since browsers guess what it is.
bool rendersActively(std::string_view contentType);

}  // namespace drive
